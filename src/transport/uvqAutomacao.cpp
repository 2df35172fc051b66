// Late-bound automation: errors, local objects, class registry, Chame.
#include "transport/uvqAutomacao.h"

#include <cstdio>
#include <mutex>

#include "support/uvqUpdTexto.h"

namespace vq {

// ---------------------------------------------------------------- errors

std::string TextoHResult(HRESULT pnCodigo) {
  // Each listed code gets a fixed English text; any other code is printed as "Automation error "
  // plus eight uppercase hex digits, the cast to unsigned showing a negative code by its 32-bit
  // pattern.
  switch (pnCodigo) {
    case S_OK: return "The operation completed successfully";
    case E_NOTIMPL: return "Not implemented";
    case E_FAIL: return "Unspecified error";
    case DISP_E_MEMBERNOTFOUND: return "Member not found";
    case DISP_E_TYPEMISMATCH: return "Type mismatch";
    case DISP_E_UNKNOWNNAME: return "Unknown name";
    case DISP_E_EXCEPTION: return "Exception occurred";
    case DISP_E_BADPARAMCOUNT: return "Invalid number of parameters";
    default: {
      char buf[48];
      std::snprintf(buf, sizeof buf, "Automation error %08X", static_cast<unsigned>(pnCodigo));
      return buf;
    }
  }
}

// With only a code, the message comes from TextoHResult, so the text and ErrorCode always describe
// the same code.
EOleSysError::EOleSysError(HRESULT pnCodigo) : Excecao(TextoHResult(pnCodigo)), FnCodigo(pnCodigo) {}
EOleSysError::EOleSysError(const std::string& psMensagem, HRESULT pnCodigo)
    : Excecao(psMensagem), FnCodigo(pnCodigo) {}
EOleException::EOleException(const std::string& psDescricao, std::int32_t pnCodigo)
    : EOleSysError(psDescricao, pnCodigo) {}

// ---------------------------------------------------------------- local objects

Variante& TObjetoAutomacao::Argumentos::Arg(std::size_t i) const {
  // Arguments are stored last-first, so argument i as the caller wrote it sits at n-1-i: with
  // three arguments, Arg(0) is args[2]. An index past the end throws DISP_E_BADPARAMCOUNT, which
  // Invoke returns as its result.
  const std::size_t n = FParams.args.size();
  if (i >= n) throw EOleSysError(DISP_E_BADPARAMCOUNT);
  return FParams.args[n - 1 - i];
}

// Reads through a by-reference argument, so the method sees the value and not the reference
// wrapper.
const Variante& TObjetoAutomacao::Argumentos::operator[](std::size_t i) const { return Arg(i).Desreferencie(); }

bool TObjetoAutomacao::Argumentos::PorReferencia(std::size_t i) const { return Arg(i).EhReferencia(); }

// A by-value argument is overwritten only in the parameter block, so the caller never sees it. A
// VT_VARIANT reference or an array takes the value unchanged, but an array refuses a non-array
// value. Any other typed reference is converted to its base type, so a by-reference integer stays
// an integer.
void TObjetoAutomacao::Argumentos::Defina(std::size_t i, const Variante& pValor) {
  Variante& arg = Arg(i);
  if (!arg.EhReferencia()) {
    arg = pValor.Desreferencie();
    return;
  }
  Variante& alvo = *arg.Alvo();
  if (arg.Tipo() == (VT_VARIANT | VT_BYREF) || arg.EhMatriz()) {
    if (arg.EhMatriz() && !pValor.Desreferencie().EhMatriz())
      throw EVariantTypeCastError(pValor.Desreferencie().Tipo(), arg.Tipo() & ~VT_BYREF);
    alvo = pValor.Desreferencie();
  } else {
    alvo = pValor.ConvertaPara(arg.TipoBase());
  }
}

void TObjetoAutomacao::RegistreMetodo(std::string psNome, Metodo pMetodo) {
  // The member's DISPID is its position plus one. Names are not checked for duplicates, so a later
  // member with the same name is never found.
  FMembros.push_back(Membro{std::move(psNome), std::move(pMetodo), {}, {}});
}

void TObjetoAutomacao::RegistrePropriedade(std::string psNome, Leitor pLeitor, Escritor pEscritor) {
  FMembros.push_back(Membro{std::move(psNome), {}, std::move(pLeitor), std::move(pEscritor)});
}

HRESULT TObjetoAutomacao::GetIDsOfNames(std::span<const std::string> pNomes, std::span<DISPID> pIds) {
  // Fails on an empty name list or on too few id slots. Every slot is reset to DISPID_UNKNOWN
  // first. Names match without regard to case and the earliest registration wins. When extra names
  // are given, pIds[0] is still filled although the result is DISP_E_UNKNOWNNAME.
  if (pNomes.empty() || pIds.size() < pNomes.size()) return E_NOTIMPL;
  for (DISPID& id : pIds) id = DISPID_UNKNOWN;
  for (std::size_t i = 0; i < FMembros.size(); ++i) {
    if (IguaisSemCaixa(FMembros[i].nome, pNomes[0])) {
      pIds[0] = static_cast<DISPID>(i + 1);
      // Named arguments are not supported by these objects.
      return pNomes.size() == 1 ? S_OK : DISP_E_UNKNOWNNAME;
    }
  }
  return DISP_E_UNKNOWNNAME;
}

HRESULT TObjetoAutomacao::Invoke(DISPID pMembro, std::uint16_t pFlags, ParametrosDespacho& pParams,
                                 Variante* pResultado, InfoExcecao* pExcecao, std::uint32_t* /*pArgErr*/) {
  // Valid ids run from 1 to the member count, so 0 and DISPID_UNKNOWN land here.
  if (pMembro < 1 || static_cast<std::size_t>(pMembro) > FMembros.size()) return DISP_E_MEMBERNOTFOUND;
  const Membro& m = FMembros[static_cast<std::size_t>(pMembro - 1)];
  try {
    Variante r;
    // A put takes precedence over everything else, and its value is args[0]. Otherwise a
    // registered method is called with all arguments. A reader runs only without arguments, and a
    // reader given arguments answers DISP_E_BADPARAMCOUNT.
    if (pFlags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
      if (!m.escritor || pParams.args.empty()) return DISP_E_MEMBERNOTFOUND;
      m.escritor(pParams.args[0].Desreferencie());
    } else if (m.metodo) {
      Argumentos args(pParams);
      r = m.metodo(args);
    } else if (m.leitor && pParams.args.empty()) {
      r = m.leitor();
    } else {
      return m.leitor ? DISP_E_BADPARAMCOUNT : DISP_E_MEMBERNOTFOUND;
    }
    // The result is stored only when the caller supplied somewhere to put it.
    if (pResultado != nullptr) *pResultado = std::move(r);
    return S_OK;
  } catch (const EOleException& e) {
    if (pExcecao != nullptr) *pExcecao = InfoExcecao{e.ErrorCode(), e.what()};
    return DISP_E_EXCEPTION;
  } catch (const EOleSysError& e) {
    return e.ErrorCode();
  } catch (const std::exception& e) {
    if (pExcecao != nullptr) *pExcecao = InfoExcecao{E_FAIL, e.what()};
    return DISP_E_EXCEPTION;
  }
}

// ---------------------------------------------------------------- class registry

namespace {
std::mutex& MutexRegistro() {
  static std::mutex m;
  return m;
}
std::vector<ClasseRegistrada>& Registro() {
  static std::vector<ClasseRegistrada> r;
  return r;
}
}  // namespace

void RegistreClasse(ClasseRegistrada pClasse) {
  // An entry whose clsid matches without regard to case is replaced in place, so each clsid
  // appears only once in the registry.
  std::lock_guard<std::mutex> trava(MutexRegistro());
  for (ClasseRegistrada& c : Registro()) {
    if (IguaisSemCaixa(c.clsid, pClasse.clsid)) {
      c = std::move(pClasse);
      return;
    }
  }
  Registro().push_back(std::move(pClasse));
}

void RemovaClasse(std::string_view psClsid) {
  std::lock_guard<std::mutex> trava(MutexRegistro());
  std::erase_if(Registro(), [&](const ClasseRegistrada& c) { return IguaisSemCaixa(c.clsid, psClsid); });
}

std::optional<ClasseRegistrada> ClassePorId(std::string_view psClsid) {
  std::lock_guard<std::mutex> trava(MutexRegistro());
  // Returns a copy, so the caller holds nothing that depends on the lock.
  for (const ClasseRegistrada& c : Registro())
    if (IguaisSemCaixa(c.clsid, psClsid)) return c;
  return std::nullopt;
}

std::optional<ClasseRegistrada> ClassePorNome(std::string_view psNome) {
  std::lock_guard<std::mutex> trava(MutexRegistro());
  // A class with an empty name never matches a lookup by name.
  for (const ClasseRegistrada& c : Registro())
    if (!c.nome.empty() && IguaisSemCaixa(c.nome, psNome)) return c;
  return std::nullopt;
}

std::vector<ClasseRegistrada> ClassesRegistradas() {
  std::lock_guard<std::mutex> trava(MutexRegistro());
  // A snapshot copy taken under the lock; later registrations do not change it.
  return Registro();
}

bool ClasseMarcada(const ClasseRegistrada& pClasse, std::string_view psValor) {
  // An empty filter accepts every class, and an unknown filter accepts none.
  if (psValor.empty()) return true;
  if (IguaisSemCaixa(psValor, "Sockets")) return pClasse.sockets;
  if (IguaisSemCaixa(psValor, "Web")) return pClasse.web;
  return false;
}

// ---------------------------------------------------------------- late-bound calls

ArgumentoChamada PorRef(std::string& ps) {
  // The current value is copied into the argument now, and the variable's address is kept so
  // Execute can write the result back after the call.
  ArgumentoChamada a(ps);
  a.FRef = ArgumentoChamada::Ref::Texto;
  a.FpVariavel = &ps;
  return a;
}

ArgumentoChamada PorRef(std::int32_t& pn) {
  ArgumentoChamada a(pn);
  a.FRef = ArgumentoChamada::Ref::Inteiro;
  a.FpVariavel = &pn;
  return a;
}

ArgumentoChamada PorRef(bool& pb) {
  ArgumentoChamada a(pb);
  a.FRef = ArgumentoChamada::Ref::Booleano;
  a.FpVariavel = &pb;
  return a;
}

ArgumentoChamada PorRef(double& p) {
  ArgumentoChamada a(p);
  a.FRef = ArgumentoChamada::Ref::Double;
  a.FpVariavel = &p;
  return a;
}

ArgumentoChamada PorRef(Variante& pv) {
  // Carries no value of its own: Execute passes a direct reference to the caller's Variante, so
  // the callee writes into it without any copy-back.
  ArgumentoChamada a;
  a.FRef = ArgumentoChamada::Ref::Variante;
  a.FpVariavel = &pv;
  return a;
}

class ChamadaTardia {
 public:
  static Variante Execute(const PDespacho& poObjeto, std::string_view psNome, std::uint16_t pFlags,
                          std::initializer_list<ArgumentoChamada> pArgs, bool pbResultado,
                          const Variante* pValorPut) {
    if (!poObjeto) throw Excecao("Variant does not reference an automation object");
    const std::string nome(psNome);
    DISPID id = DISPID_UNKNOWN;
    // The name is looked up on its own, so named arguments never reach GetIDsOfNames.
    HRESULT hr = poObjeto->GetIDsOfNames(std::span<const std::string>(&nome, 1), std::span<DISPID>(&id, 1));
    if (hr == DISP_E_UNKNOWNNAME) throw Excecao("Method '" + nome + "' not supported by automation object");
    if (hr != S_OK) throw EOleSysError(hr);

    const std::size_t n = pArgs.size();
    // The values behind typed PorRef arguments; sized once, so the
    // references into it stay valid.
    std::vector<Variante> locais(n);
    ParametrosDespacho params;
    // A put sends only the value, tagged with DISPID_PROPERTYPUT, and pArgs is not read;
    // DefinaProp passes an empty list.
    if (pValorPut != nullptr) {
      params.args.push_back(*pValorPut);
      params.nomeados.push_back(DISPID_PROPERTYPUT);
    } else {
      params.args.resize(n);
      std::size_t i = 0;
      for (const ArgumentoChamada& a : pArgs) {
        // Filled last-first to match the n-1-i order that Argumentos::Arg reads.
        Variante& destino = params.args[n - 1 - i];
        switch (a.FRef) {
          case ArgumentoChamada::Ref::Nenhuma: destino = a.FValor; break;
          case ArgumentoChamada::Ref::Variante:
            destino = Variante::Referencia(*static_cast<Variante*>(a.FpVariavel), true);
            break;
          // Typed references point into locais[i], so a callee's Defina converts the value into
          // that slot and never touches the caller's variable directly.
          default:
            locais[i] = a.FValor;
            destino = Variante::Referencia(locais[i], false);
            break;
        }
        ++i;
      }
    }

    Variante resultado;
    InfoExcecao excecao;
    // When no result is wanted a null pointer is passed, and Invoke discards whatever the member
    // returned.
    hr = poObjeto->Invoke(id, pFlags, params, pbResultado ? &resultado : nullptr, &excecao, nullptr);
    if (hr == DISP_E_EXCEPTION) throw EOleException(excecao.descricao, excecao.codigo);
    if (hr != S_OK) throw EOleSysError(hr);

    // Write-back happens only after S_OK, so on failure the caller's variables keep their old
    // values. By-value and Variante arguments are skipped here.
    std::size_t i = 0;
    for (const ArgumentoChamada& a : pArgs) {
      const Variante& v = locais[i++];
      switch (a.FRef) {
        case ArgumentoChamada::Ref::Texto: *static_cast<std::string*>(a.FpVariavel) = v.ComoTexto(); break;
        case ArgumentoChamada::Ref::Inteiro: *static_cast<std::int32_t*>(a.FpVariavel) = v.ComoInteiro(); break;
        case ArgumentoChamada::Ref::Booleano: *static_cast<bool*>(a.FpVariavel) = v.ComoBooleano(); break;
        case ArgumentoChamada::Ref::Double: *static_cast<double*>(a.FpVariavel) = v.ComoDouble(); break;
        default: break;
      }
    }
    return resultado;
  }
};

Variante Chame(const PDespacho& poObjeto, std::string_view psMetodo, std::initializer_list<ArgumentoChamada> pArgs) {
  // With no arguments, a property get is also allowed, so Chame(obj, "Name") can read a property.
  // For local objects the method or reader is picked by what the member registered, not by these
  // flags.
  const std::uint16_t flags = pArgs.size() == 0 ? (DISPATCH_METHOD | DISPATCH_PROPERTYGET) : DISPATCH_METHOD;
  return ChamadaTardia::Execute(poObjeto, psMetodo, flags, pArgs, true, nullptr);
}

void ChameProcedimento(const PDespacho& poObjeto, std::string_view psMetodo,
                       std::initializer_list<ArgumentoChamada> pArgs) {
  ChamadaTardia::Execute(poObjeto, psMetodo, DISPATCH_METHOD, pArgs, false, nullptr);
}

Variante PegueProp(const PDespacho& poObjeto, std::string_view psNome, std::initializer_list<ArgumentoChamada> pArgs) {
  // With arguments, DISPATCH_METHOD is added, so a method taking arguments can be read this way as
  // well.
  const std::uint16_t flags = pArgs.size() == 0 ? DISPATCH_PROPERTYGET : (DISPATCH_METHOD | DISPATCH_PROPERTYGET);
  return ChamadaTardia::Execute(poObjeto, psNome, flags, pArgs, true, nullptr);
}

void DefinaProp(const PDespacho& poObjeto, std::string_view psNome, const Variante& pValor) {
  // An object value also carries PUTREF; Invoke on local objects treats either put flag the same.
  const std::uint16_t flags = pValor.Desreferencie().Tipo() == VT_DISPATCH
                                  ? (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)
                                  : DISPATCH_PROPERTYPUT;
  ChamadaTardia::Execute(poObjeto, psNome, flags, {}, false, &pValor);
}

namespace {
PDespacho ObjetoDe(const Variante& v) {
  // A reference is followed first. A non-object or a null object throws the same message as a null
  // PDespacho passed to Execute.
  const Variante& d = v.Desreferencie();
  if (d.Tipo() != VT_DISPATCH || !d.ComoDespacho())
    throw Excecao("Variant does not reference an automation object");
  return d.ComoDespacho();
}
}  // namespace

Variante Chame(const Variante& pObjeto, std::string_view psMetodo, std::initializer_list<ArgumentoChamada> pArgs) {
  return Chame(ObjetoDe(pObjeto), psMetodo, pArgs);
}

void ChameProcedimento(const Variante& pObjeto, std::string_view psMetodo,
                       std::initializer_list<ArgumentoChamada> pArgs) {
  ChameProcedimento(ObjetoDe(pObjeto), psMetodo, pArgs);
}

Variante PegueProp(const Variante& pObjeto, std::string_view psNome, std::initializer_list<ArgumentoChamada> pArgs) {
  return PegueProp(ObjetoDe(pObjeto), psNome, pArgs);
}

void DefinaProp(const Variante& pObjeto, std::string_view psNome, const Variante& pValor) {
  DefinaProp(ObjetoDe(pObjeto), psNome, pValor);
}

}  // namespace vq
