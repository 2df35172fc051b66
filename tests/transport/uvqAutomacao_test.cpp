// What the late-bound call hands to an object (flags, argument order and
// types, named arguments), what comes back, and how failures surface.
#include "transport/uvqAutomacao.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace vq;

// Records every lookup and invoke; writes new values into by-reference arguments.
class Gravador : public IDespacho {
 public:
  // Only the first name is recorded. "Nada" and "Quebrado" each lead to a different failure path
  // checked in FalhasViramExcecoes. Any other name gets id 7, the one Invoke insists on.
  HRESULT GetIDsOfNames(std::span<const std::string> nomes, std::span<DISPID> ids) override {
    nome = nomes[0];
    if (nome == "Nada") return DISP_E_UNKNOWNNAME;
    if (nome == "Quebrado") return E_FAIL;
    ids[0] = 7;
    return S_OK;
  }
  // Failure on invoke is chosen by the name from the latest lookup. "Excecao" fills the exception
  // record and returns DISP_E_EXCEPTION. "Falha" returns an error with no record. Only when the
  // caller passes a result slot does it get "r".
  HRESULT Invoke(DISPID membro, std::uint16_t f, ParametrosDespacho& p, Variante* resultado, InfoExcecao* ex,
                 std::uint32_t*) override {
    EXPECT_EQ(membro, 7);
    flags = f;
    // The same recorder serves several calls in a row, so the list is emptied first. Otherwise one
    // call's argument types would carry into the next.
    tipos.clear();
    for (Variante& a : p.args) {
      tipos.push_back(a.Tipo());
      // Writing through each by-reference target lets the tests see whether the caller copies the
      // new values back into its own variables.
      if (a.Tipo() == (VT_BSTR | VT_BYREF)) *a.Alvo() = Variante("novo");
      if (a.Tipo() == (VT_I4 | VT_BYREF)) *a.Alvo() = Variante(std::int32_t{99});
      if (a.Tipo() == (VT_VARIANT | VT_BYREF)) *a.Alvo() = Variante("de variante");
    }
    primeiro = p.args.empty() ? Variante() : p.args.front().Desreferencie();
    nomeados = p.nomeados;
    // False tells procedure calls and property writes apart from calls that ask for a value back.
    queriaResultado = resultado != nullptr;
    if (nome == "Excecao") {
      *ex = InfoExcecao{123, "descri\xC3\xA7\xC3\xA3o"};
      return DISP_E_EXCEPTION;
    }
    if (nome == "Falha") return DISP_E_TYPEMISMATCH;
    if (resultado) *resultado = Variante("r");
    return S_OK;
  }

  std::string nome;
  std::uint16_t flags = 0;
  std::vector<VARTYPE> tipos;
  Variante primeiro;
  std::vector<DISPID> nomeados;
  bool queriaResultado = false;
};

// Flags follow the standard dispatch bits, so 3 is method plus property get and 12 is put plus
// put-by-reference. Arguments arrive last first: {"a", 5} is seen as {VT_I4, VT_BSTR}. A property
// write adds the named DISPID_PROPERTYPUT.
TEST(ChamadaTardia, FlagsOrdemETiposDosArgumentos) {
  auto g = std::make_shared<Gravador>();
  PDespacho obj = g;
  auto outro = std::make_shared<Gravador>();
  struct Caso {
    const char* nome;
    std::function<void()> chamada;
    std::uint16_t flags;
    std::vector<VARTYPE> tipos;
    std::vector<DISPID> nomeados;
    bool resultado;
  };
  const std::vector<Caso> casos = {
      {"metodo sem argumentos", [&] { Chame(obj, "M"); }, 3, {}, {}, true},
      {"metodo com argumentos", [&] { Chame(obj, "M", {"a", std::int32_t{5}}); }, 1, {VT_I4, VT_BSTR}, {}, true},
      {"procedimento", [&] { ChameProcedimento(obj, "M"); }, 1, {}, {}, false},
      {"leitura", [&] { PegueProp(obj, "P"); }, 2, {}, {}, true},
      {"leitura com indice", [&] { PegueProp(obj, "P", {std::int32_t{1}}); }, 3, {VT_I4}, {}, true},
      {"escrita", [&] { DefinaProp(obj, "P", Variante("x")); }, 4, {VT_BSTR}, {DISPID_PROPERTYPUT}, false},
      {"escrita de objeto", [&] { DefinaProp(obj, "P", Variante(PDespacho(outro))); }, 12, {VT_DISPATCH},
       {DISPID_PROPERTYPUT}, false},
  };
  // One recorder is shared by every case, and every field checked is rewritten on each Invoke.
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    c.chamada();
    EXPECT_EQ(g->flags, c.flags);
    EXPECT_EQ(g->tipos, c.tipos);
    EXPECT_EQ(g->nomeados, c.nomeados);
    EXPECT_EQ(g->queriaResultado, c.resultado);
  }
}

TEST(ChamadaTardia, PorRefDevolveOsNovosValores) {
  auto g = std::make_shared<Gravador>();
  std::string s = "velho";
  std::int32_t n = 1;
  Variante v(std::int32_t{2});
  // After the invoke, the values the recorder wrote are expected in s, n and v themselves.
  const Variante r = Chame(PDespacho(g), "M", {PorRef(s), PorRef(n), PorRef(v)});
  // The last argument comes first.
  EXPECT_EQ(g->tipos, (std::vector<VARTYPE>{VT_VARIANT | VT_BYREF, VT_I4 | VT_BYREF, VT_BSTR | VT_BYREF}));
  EXPECT_EQ(s, "novo");
  EXPECT_EQ(n, 99);
  EXPECT_EQ(v.ComoTexto(), "de variante");
  EXPECT_EQ(r.ComoTexto(), "r");
}

// Each try lists the wrong exception type first. An unknown name must raise a plain Excecao, not
// EOleSysError. A failed invoke with no exception record must raise EOleSysError, not
// EOleException.
TEST(ChamadaTardia, FalhasViramExcecoes) {
  PDespacho obj = std::make_shared<Gravador>();
  try {
    Chame(obj, "Nada");
    FAIL();
  } catch (const EOleSysError&) {
    FAIL() << "an unknown member is a plain exception";
  } catch (const Excecao& e) {
    EXPECT_STREQ(e.what(), "Method 'Nada' not supported by automation object");
  }
  try {
    Chame(obj, "Quebrado");
    FAIL();
  } catch (const EOleSysError& e) {
    EXPECT_EQ(e.ErrorCode(), E_FAIL);
  }
  try {
    Chame(obj, "Excecao");
    FAIL();
  } catch (const EOleException& e) {
    EXPECT_STREQ(e.what(), "descri\xC3\xA7\xC3\xA3o");
    EXPECT_EQ(e.ErrorCode(), 123);
  }
  try {
    Chame(obj, "Falha");
    FAIL();
  } catch (const EOleException&) {
    FAIL() << "a failed invoke without an exception record is an automation error";
  } catch (const EOleSysError& e) {
    EXPECT_EQ(e.ErrorCode(), DISP_E_TYPEMISMATCH);
  }
  try {
    // An empty Variante is accepted as a target, and the failure only surfaces as an exception
    // when the call runs.
    Chame(Variante(), "M");
    FAIL();
  } catch (const Excecao& e) {
    EXPECT_STREQ(e.what(), "Variant does not reference an automation object");
  }
}

// Names are matched without regard to case, as "SOMA" and "soleitura" show.
TEST(ObjetoAutomacao, MembrosPorNomeSemCaixa) {
  class Obj : public TObjetoAutomacao {
   public:
    Obj() {
      RegistreMetodo("Soma", [](Argumentos& a) { return Variante(a[0].ComoInteiro() + a[1].ComoInteiro()); });
      RegistrePropriedade("SoLeitura", [] { return Variante("v"); });
    }
  };
  PDespacho o = std::make_shared<Obj>();
  EXPECT_EQ(Chame(o, "SOMA", {std::int32_t{2}, std::int32_t{3}}).ComoInteiro(), 5);
  EXPECT_EQ(PegueProp(o, "soleitura").ComoTexto(), "v");
  // A property registered with only a getter refuses a write. Soma given one argument fails as
  // well. An id never handed out (99) returns DISP_E_MEMBERNOTFOUND.
  EXPECT_THROW(DefinaProp(o, "SoLeitura", Variante("x")), EOleSysError);
  EXPECT_THROW(Chame(o, "Soma", {std::int32_t{2}}), EOleSysError);  // too few arguments
  ParametrosDespacho p;
  EXPECT_EQ(o->Invoke(99, DISPATCH_METHOD, p, nullptr, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
}

TEST(RegistroClasses, MarcasSocketsEWeb) {
  RegistreClasse({"{0A0B0C0D-0000-4000-8000-00000000A11B}", "vqTeste.Marcas", true, false, false, false, false,
                  nullptr});
  // Lookup by name and by clsid ignores case. The first flag marks the class for "Sockets", and an
  // empty mark matches it.
  const auto c = ClassePorNome("VQTESTE.MARCAS");
  ASSERT_TRUE(c);
  EXPECT_TRUE(ClassePorId("{0a0b0c0d-0000-4000-8000-00000000a11b}"));
  EXPECT_TRUE(ClasseMarcada(*c, "Sockets"));
  EXPECT_FALSE(ClasseMarcada(*c, "Web"));
  EXPECT_TRUE(ClasseMarcada(*c, ""));
  // Removing the class makes its name unfindable again.
  RemovaClasse(c->clsid);
  EXPECT_FALSE(ClassePorNome("vqTeste.Marcas"));
}

TEST(Variante, Conversoes) {
  struct Caso {
    Variante v;
    const char* texto;
    std::int64_t inteiro;
  };
  // Moeda(123456) reads as 12.3456, with 12 as its integer. True converts to -1, and null to ""
  // and 0.
  const std::vector<Caso> casos = {
      {Variante(" 12 "), " 12 ", 12},
      {Variante(true), "True", -1},
      {Variante::Moeda(123456), "12.3456", 12},
      {Variante(2.5), "2.5", 2},
      {Variante::Nulo(), "", 0},
      {Variante::UI4(0xFFFFFFFFu), "4294967295", 4294967295LL},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(c.v.ComoTexto(), c.texto);
    EXPECT_EQ(c.v.ComoInt64(), c.inteiro);
  }
  // As a 32-bit integer, 0xFFFFFFFF wraps to -1, while ComoInt64 keeps 4294967295.
  EXPECT_EQ(Variante::UI4(0xFFFFFFFFu).ComoInteiro(), -1);
  try {
    Variante("abc").ComoInteiro();
    FAIL();
  } catch (const EVariantTypeCastError& e) {
    EXPECT_STREQ(e.what(), "Could not convert variant of type (String) into type (Integer)");
  }
  // 300 does not fit in an unsigned byte, so the conversion throws instead of truncating.
  EXPECT_THROW(Variante(std::int32_t{300}).ConvertaPara(VT_UI1), EVariantTypeCastError);
}

}  // namespace
