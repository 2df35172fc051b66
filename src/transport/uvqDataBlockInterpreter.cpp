// The interpreter of data blocks: value codec, calling half, serving half.
#include "transport/uvqDataBlockInterpreter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "support/uvqUpdTexto.h"

namespace vq {

namespace {

constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);

[[noreturn]] void PacoteInvalido() { throw Excecao("Invalid data packet"); }

[[noreturn]] void TipoNaoSuportado(std::uint32_t pnTipo) {
  char buf[16];
  // The full type code as four hex digits, including VT_BYREF or VT_ARRAY bits when the caller
  // passed them.
  std::snprintf(buf, sizeof buf, "%04X", pnTipo);
  throw EInterpreterError(std::string("Unsupported variant type: ") + buf);
}

// Host byte order, which the wire format treats as little-endian.
void EscrevaInt32(IDataBlock& b, std::int32_t v) { b.Write(&v, 4); }

// Strings cross the wire as UTF-16 code units and live inside as UTF-8. A
// peer may send an unpaired surrogate; it is kept as the three-byte form of
// its code point (generalized UTF-8), so that it goes back out unchanged.
bool EhSurrogateCodificado(std::string_view s, std::size_t i) {
  // Matches ED, then A0..BF, then 80..BF: the three-byte shape of a code point from D800 to DFFF.
  // The test i + 2 < size makes sure all three bytes exist.
  return i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xED &&
         (static_cast<unsigned char>(s[i + 1]) & 0xE0) == 0xA0 && (static_cast<unsigned char>(s[i + 2]) & 0xC0) == 0x80;
}

std::u16string ParaUtf16DoFio(std::string_view ps) {
  std::u16string r;
  std::size_t inicio = 0;
  // Only a 0xED lead byte can start one: the scan jumps from one to the next.
  for (std::size_t i = ps.find('\xED'); i < ps.size(); i = ps.find('\xED', i + 1)) {
    if (!EhSurrogateCodificado(ps, i)) continue;
    // Reserves only when a surrogate is really found; text without one goes to the single
    // conversion at the end.
    if (inicio == 0) r.reserve(ps.size());
    r += Utf8ParaUtf16(ps.substr(inicio, i - inicio));
    // Decodes the three-byte form: the lead byte supplies the D nibble and the next two bytes 6
    // bits each. Example: ED A0 80 gives 0xD000 | (0x20 << 6) | 0 = 0xD800.
    r += static_cast<char16_t>(0xD000 | ((static_cast<unsigned char>(ps[i + 1]) & 0x3F) << 6) |
                               (static_cast<unsigned char>(ps[i + 2]) & 0x3F));
    // Skips the two continuation bytes so that the next find starts after this sequence.
    i += 2;
    inicio = i + 1;
  }
  if (inicio == 0) return Utf8ParaUtf16(ps);
  r += Utf8ParaUtf16(ps.substr(inicio));
  return r;
}

std::string DeUtf16DoFio(std::u16string_view pw) {
  std::string r;
  r.reserve(pw.size());
  std::size_t inicio = 0;
  for (std::size_t i = 0; i < pw.size(); ++i) {
    const char16_t c = pw[i];
    // Code units that are not surrogates are left for the bulk conversion of the run.
    if (c < 0xD800 || c > 0xDFFF) continue;
    if (c <= 0xDBFF && i + 1 < pw.size() && pw[i + 1] >= 0xDC00 && pw[i + 1] <= 0xDFFF) {
      ++i;  // a pair: the ordinary conversion takes it
      continue;
    }
    // A lone surrogate, high or low: the run before it is converted normally, then the unit is
    // emitted as three bytes. Example: 0xDC00 gives ED B0 80, which ParaUtf16DoFio turns back into
    // 0xDC00.
    r += Utf16ParaUtf8(pw.substr(inicio, i - inicio));
    r += static_cast<char>(0xE0 | (c >> 12));
    r += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    r += static_cast<char>(0x80 | (c & 0x3F));
    inicio = i + 1;
  }
  if (inicio == 0) return Utf16ParaUtf8(pw);
  r += Utf16ParaUtf8(pw.substr(inicio));
  return r;
}

// As ParaUtf16DoFio, written as UTF-16LE bytes into room for 2 * ps.size()
// bytes; returns the count of code units.
std::size_t ParaUtf16LEDoFio(std::string_view ps, unsigned char* d) {
  std::size_t n = 0;
  std::size_t inicio = 0;
  for (std::size_t i = ps.find('\xED'); i < ps.size(); i = ps.find('\xED', i + 1)) {
    if (!EhSurrogateCodificado(ps, i)) continue;
    n += Utf8ParaUtf16LE(ps.substr(inicio, i - inicio), d + 2 * n);
    const unsigned u = 0xD000 | ((static_cast<unsigned char>(ps[i + 1]) & 0x3F) << 6) |
                       (static_cast<unsigned char>(ps[i + 2]) & 0x3F);
    d[2 * n] = static_cast<unsigned char>(u);
    d[2 * n + 1] = static_cast<unsigned char>(u >> 8);
    ++n;
    i += 2;
    inicio = i + 1;
  }
  return n + Utf8ParaUtf16LE(ps.substr(inicio), d + 2 * n);
}

// VT_TYPEMASK strips VT_ARRAY from the element type. A type-cast failure is reported with the full
// code, and any other Excecao from the constructor becomes "Invalid data packet".
MatrizVariante NovaMatriz(VARTYPE pTipo, const std::vector<LimitesDimensao>& pLimites, std::size_t pnMaximo) {
  try {
    return MatrizVariante(pTipo & VT_TYPEMASK, pLimites, pnMaximo);
  } catch (const EVariantTypeCastError&) {
    TipoNaoSuportado(pTipo);
  } catch (const Excecao&) {
    PacoteInvalido();
  }
}

std::int32_t LeiaInt32(IDataBlock& b) {
  std::int32_t v = 0;
  // Fewer than 4 bytes left means the packet is truncated.
  if (b.Read(&v, 4) != 4) PacoteInvalido();
  return v;
}

// Runs UnlockLocalObject when a served call leaves, also by an exception.
class TravaObjeto {
 public:
  // If LockLocalObject throws, the constructor never completes and UnlockLocalObject is not
  // called.
  TravaObjeto(TCustomDataBlockInterpreter& i, std::int32_t n) : FI(i), FN(n), FO(i.LockLocalObject(n)) {}
  ~TravaObjeto() { FI.UnlockLocalObject(FN, FO); }
  IDespacho& operator*() const { return *FO; }

 private:
  TCustomDataBlockInterpreter& FI;
  std::int32_t FN;
  // The counted reference keeps the object alive for the whole call, even if its slot is released
  // meanwhile.
  PDespacho FO;
};

}  // namespace

TDataBlockInterpreter::TDataBlockInterpreter(ISendDataBlock* poSendDataBlock, std::string psCheckRegValue)
    : FSendDataBlock(poSendDataBlock), FCheckRegValue(std::move(psCheckRegValue)) {}

TDataBlockInterpreter::~TDataBlockInterpreter() {
  // Each proxy still registered is told that this interpreter is going away before the set is
  // emptied.
  for (TDataDispatch* p : FDispatchList) p->DesligueInterpretador();
  FDispatchList.clear();
}

void TDataBlockInterpreter::RegisterProxy(TDataDispatch* poProxy) {
  ++FnPassosProxies;
  FDispatchList.insert(poProxy);
}

void TDataBlockInterpreter::UnregisterProxy(TDataDispatch* poProxy) {
  ++FnPassosProxies;
  FDispatchList.erase(poProxy);
}

// ---------------------------------------------------------------- writing values

void TDataBlockInterpreter::WriteVariant(const Variante& pValor, IDataBlock& pBloco) {
  EscrevaValor(pValor, pBloco, 0);
}

void TDataBlockInterpreter::EscrevaValor(const Variante& pValor, IDataBlock& pBloco, int pnProfundidade) {
  // Caps recursion through by-reference variants and nested arrays. The top value is depth 0, and
  // each nesting adds 1.
  if (pnProfundidade > kProfundidadeMaximaValor) throw EInterpreterError("Value nested too deeply");
  const VARTYPE t = pValor.Tipo();
  const VARTYPE b = t & VT_TYPEMASK;
  if (t & VT_ARRAY) {
    // An array, by reference or not, is written from the array it refers to. The type code written
    // keeps the VT_BYREF bit as it was, so the peer reads it as by reference.
    EscrevaMatriz(t, pValor.Desreferencie().ComoMatriz(), pBloco, pnProfundidade);
    return;
  }
  switch (b) {
    case VT_EMPTY:
    // These carry only the type code, no payload.
    case VT_NULL: EscrevaInt32(pBloco, t); return;
    case VT_BSTR: {
      // The value's own text when it holds one: a large text is not copied first.
      const std::string* proprio = pValor.TextoBSTR();
      const std::string convertido = proprio ? std::string() : pValor.ComoTexto();
      const std::string_view texto = proprio ? std::string_view(*proprio) : std::string_view(convertido);
      // Keeps 4 + 2 * size within int32 for the WriteCom maximum.
      if (texto.size() <= static_cast<std::size_t>(INT32_MAX / 2 - 4)) {
        // Never more code units than bytes: the count and the units are
        // encoded straight into the block.
        EscrevaInt32(pBloco, t);
        // Room for the worst case is taken, then WriteCom trims it to what was filled. Example:
        // "aé" is 3 UTF-8 bytes, so the room is 10; 2 units are written and 8 bytes are kept.
        pBloco.WriteCom(static_cast<std::int32_t>(4 + 2 * texto.size()), [&texto](std::uint8_t* p) {
          const auto unidades = static_cast<std::int32_t>(ParaUtf16LEDoFio(texto, p + 4));
          std::memcpy(p, &unidades, 4);
          return 4 + 2 * unidades;
        });
        return;
      }
      // Path for very large texts: convert to a separate UTF-16 string, then check its unit count.
      const std::u16string s = ParaUtf16DoFio(texto);
      if (s.size() > static_cast<std::size_t>(INT32_MAX / 2)) throw EInterpreterError("String too long");
      EscrevaInt32(pBloco, t);
      EscrevaInt32(pBloco, static_cast<std::int32_t>(s.size()));
      // UTF-16LE: char16_t is stored little-endian on this platform.
      pBloco.Write(s.data(), static_cast<std::int32_t>(s.size() * 2));
      return;
    }
    case VT_DISPATCH:
      // Only a direct object can be stored. The peer receives this side's table slot, and the
      // proxy it builds sends that slot back on each call.
      if (t & VT_BYREF) TipoNaoSuportado(t);
      EscrevaInt32(pBloco, t);
      EscrevaInt32(pBloco, StoreLocalObject(pValor));
      return;
    case VT_VARIANT:
      // A bare VT_VARIANT is rejected. A by-reference variant goes out as the lone code VT_BYREF
      // followed by the referred value, which LeiaValor reads back with vfVariant set.
      if (!(t & VT_BYREF)) TipoNaoSuportado(t);
      EscrevaInt32(pBloco, VT_BYREF);
      EscrevaValor(pValor.Desreferencie(), pBloco, pnProfundidade + 1);
      return;
    case VT_UNKNOWN: TipoNaoSuportado(t);
    default: break;
  }
  // Fixed-size scalars: 0 means the type has no payload bytes, and a negative size means the type
  // is unknown.
  const int tamanho = TamanhoTipoVariante(b);
  if (tamanho < 0) TipoNaoSuportado(t);
  const Variante& alvo = pValor.Desreferencie();
  EscrevaInt32(pBloco, t);
  if (tamanho == 0) return;
  // Raw bytes are copied when the target holds exactly the base type; otherwise it is converted
  // first, so the byte count always matches the code written.
  if (alvo.TipoBase() == b && !alvo.EhMatriz()) {
    pBloco.Write(alvo.Bruto(), tamanho);
  } else {
    const Variante convertido = alvo.ConvertaPara(b);
    pBloco.Write(convertido.Bruto(), tamanho);
  }
}

void TDataBlockInterpreter::EscrevaMatriz(VARTYPE pTipo, const MatrizVariante& pMatriz, IDataBlock& pBloco,
                                         int pnProfundidade) {
  // Layout: type code, dimension count, all low bounds, all high bounds, then either a byte count
  // with raw memory or each element as a full value.
  const auto& limites = pMatriz.Limites();
  const int d = pMatriz.Dimensoes();
  EscrevaInt32(pBloco, pTipo);
  EscrevaInt32(pBloco, d);
  for (const LimitesDimensao& l : limites) EscrevaInt32(pBloco, l.baixo);
  for (const LimitesDimensao& l : limites) EscrevaInt32(pBloco, l.alto);
  // A raw array sends its element memory as one block; LeiaMatriz requires the byte count to equal
  // the size its bounds give.
  if (pMatriz.Bruta()) {
    const std::size_t bytes = pMatriz.Memoria().size();
    if (bytes > static_cast<std::size_t>(INT32_MAX)) throw EInterpreterError("Array too large");
    EscrevaInt32(pBloco, static_cast<std::int32_t>(bytes));
    pBloco.Write(pMatriz.Memoria().data(), static_cast<std::int32_t>(bytes));
    return;
  }
  // An empty array ends right after the bounds.
  if (pMatriz.Contagem() == 0) return;
  // Element by element, the last dimension varying fastest.
  std::vector<std::int32_t> indice(static_cast<std::size_t>(d));
  for (int k = 0; k < d; ++k) indice[static_cast<std::size_t>(k)] = limites[static_cast<std::size_t>(k)].baixo;
  for (std::size_t n = 0; n < pMatriz.Contagem(); ++n) {
    const Variante& e = pMatriz.Elementos()[pMatriz.Posicao(indice)];
    // Elements of a typed array are converted to its element type, so each carries exactly the
    // code that LeiaMatriz requires.
    if (pMatriz.TipoElemento() == VT_VARIANT) {
      EscrevaValor(e, pBloco, pnProfundidade + 1);
    } else {
      EscrevaValor(e.ConvertaPara(pMatriz.TipoElemento()), pBloco, pnProfundidade + 1);
    }
    for (int k = d - 1; k >= 0; --k) {
      const auto ku = static_cast<std::size_t>(k);
      if (indice[ku] < limites[ku].alto) {
        ++indice[ku];
        break;
      }
      indice[ku] = limites[ku].baixo;
    }
  }
}

// ---------------------------------------------------------------- reading values

Variante TDataBlockInterpreter::ReadVariant(unsigned& pnFlags, IDataBlock& pBloco) {
  return LeiaValor(pnFlags, pBloco, 0);
}

Variante TDataBlockInterpreter::LeiaValor(unsigned& pnFlags, IDataBlock& pBloco, int pnProfundidade) {
  // The flags are reset on each call: vfByRef when the code had VT_BYREF, and also vfVariant when
  // the code was the lone VT_BYREF marker.
  pnFlags = 0;
  if (pnProfundidade > kProfundidadeMaximaValor) PacoteInvalido();
  std::uint32_t c = static_cast<std::uint32_t>(LeiaInt32(pBloco));
  if (c & VT_BYREF) pnFlags |= vfByRef;
  if (c == VT_BYREF) {
    pnFlags |= vfVariant;
    unsigned interno = 0;
    // The inner value's flags are discarded; the caller learns only that the outer value was a
    // by-reference variant.
    return LeiaValor(interno, pBloco, pnProfundidade + 1);
  }
  c &= ~static_cast<std::uint32_t>(VT_BYREF);
  // VT_BYREF is already stripped here, so LeiaMatriz sees only VT_ARRAY and the element bits.
  if (c & VT_ARRAY) return LeiaMatriz(static_cast<VARTYPE>(c), pBloco, pnProfundidade);
  // Codes with other bits set are not values this protocol carries.
  if (c > VT_TYPEMASK) TipoNaoSuportado(c | (pnFlags & vfByRef ? VT_BYREF : 0));
  switch (c) {
    case VT_EMPTY: return Variante();
    case VT_NULL: return Variante::Nulo();
    case VT_BSTR: {
      const std::int32_t n = LeiaInt32(pBloco);
      // The count is checked against the bytes left before anything is allocated. Example: a
      // claimed 1,000,000 units with 20 bytes left is rejected.
      if (n < 0 || n > pBloco.Restante() / 2) PacoteInvalido();
      std::u16string s(static_cast<std::size_t>(n), u'\0');
      // The bytes are read straight into the char16_t buffer, matching the writer's little-endian
      // assumption.
      pBloco.Read(s.data(), n * 2);
      return Variante(DeUtf16DoFio(s));
    }
    case VT_DISPATCH: {
      const std::int32_t indice = LeiaInt32(pBloco);
      // The peer's slot becomes a new proxy. It registers with this interpreter and asks the peer
      // to release the slot when its last reference goes.
      return Variante(PDespacho(std::make_shared<TDataDispatch>(this, indice)));
    }
    case VT_VARIANT:
    case VT_UNKNOWN: TipoNaoSuportado(c | (pnFlags & vfByRef ? VT_BYREF : 0));
    default: break;
  }
  const int tamanho = TamanhoTipoVariante(static_cast<VARTYPE>(c));
  if (tamanho < 0) TipoNaoSuportado(c | (pnFlags & vfByRef ? VT_BYREF : 0));
  // 8 bytes holds the largest scalar; smaller types leave the rest zero.
  std::uint8_t bytes[8] = {};
  if (pBloco.Read(bytes, tamanho) != tamanho) PacoteInvalido();
  return Variante::Escalar(static_cast<VARTYPE>(c), bytes);
}

Variante TDataBlockInterpreter::LeiaMatriz(VARTYPE pTipo, IDataBlock& pBloco, int pnProfundidade) {
  const VARTYPE elemento = pTipo & VT_TYPEMASK;
  // Only VT_ARRAY and element bits may remain, since LeiaValor already removed VT_BYREF.
  if ((pTipo & ~(VT_ARRAY | VT_TYPEMASK)) != 0) TipoNaoSuportado(pTipo);
  const bool bruta = ElementoViajaBruto(elemento);
  if (!bruta && elemento != VT_BSTR && elemento != VT_DISPATCH && elemento != VT_ERROR && elemento != VT_VARIANT)
    TipoNaoSuportado(pTipo);

  const std::int32_t d = LeiaInt32(pBloco);
  // Each dimension needs 8 bytes of bounds, so the dimension count is checked against the bytes
  // left as well as kDimensoesMaximas.
  if (d < 1 || d > kDimensoesMaximas || d > pBloco.Restante() / 8) PacoteInvalido();
  std::vector<LimitesDimensao> limites(static_cast<std::size_t>(d));
  for (auto& l : limites) l.baixo = LeiaInt32(pBloco);
  for (auto& l : limites) l.alto = LeiaInt32(pBloco);

  // alto = baixo - 1 is an empty dimension of size 0; anything lower is rejected.
  for (const auto& l : limites)
    if (static_cast<std::int64_t>(l.alto) - l.baixo + 1 < 0) PacoteInvalido();

  if (bruta) {
    // What is left of the block caps the element count.
    const auto tamanho = static_cast<std::size_t>(TamanhoTipoVariante(elemento));
    MatrizVariante m = NovaMatriz(pTipo, limites, static_cast<std::size_t>(pBloco.Restante()) / tamanho);
    const std::int32_t bytes = LeiaInt32(pBloco);
    // The byte count must equal the memory size the bounds give; a short read is also rejected.
    if (bytes < 0 || static_cast<std::size_t>(bytes) != m.Memoria().size()) PacoteInvalido();
    if (pBloco.Read(m.Memoria().data(), bytes) != bytes) PacoteInvalido();
    return Variante(std::move(m));
  }

  // Each element takes at least its 4-byte type code. The elements are read
  // before the array is made, so nested arrays never reserve memory for
  // bytes that did not arrive.
  const auto tamanho = [](const LimitesDimensao& l) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(l.alto) - l.baixo + 1);
  };
  std::size_t contagem = 1;
  // A dimension of size 0 empties the whole array, so no element is read.
  if (std::any_of(limites.begin(), limites.end(), [&](const auto& l) { return tamanho(l) == 0; })) contagem = 0;
  for (const auto& l : limites) {
    if (contagem == 0) break;
    // Division keeps the running product from overflowing. Example: 100 bytes left allows 25
    // elements; bounds [1..5][1..6] fail at the second dimension because 6 > 25 / 5.
    if (tamanho(l) > static_cast<std::uint64_t>(pBloco.Restante() / 4) / contagem) PacoteInvalido();
    contagem *= static_cast<std::size_t>(tamanho(l));
  }
  std::vector<Variante> lidos;
  for (std::size_t n = 0; n < contagem; ++n) {
    unsigned flags = 0;
    Variante e = LeiaValor(flags, pBloco, pnProfundidade + 1);
    // A typed array needs each element's exact code; a VT_VARIANT array accepts any element.
    if (elemento != VT_VARIANT && e.Tipo() != elemento) PacoteInvalido();
    lidos.push_back(std::move(e));
  }
  MatrizVariante m = NovaMatriz(pTipo, limites, contagem);
  const auto& lim = m.Limites();
  std::vector<std::int32_t> indice(lim.size());
  for (std::size_t k = 0; k < lim.size(); ++k) indice[k] = lim[k].baixo;
  // Read in index order with the last dimension fastest; kept in memory
  // order with the first dimension fastest.
  for (std::size_t n = 0; n < contagem; ++n) {
    m.Elementos()[m.Posicao(indice)] = std::move(lidos[n]);
    for (std::size_t k = lim.size(); k-- > 0;) {
      if (indice[k] < lim[k].alto) {
        ++indice[k];
        break;
      }
      indice[k] = lim[k].baixo;
    }
  }
  return Variante(std::move(m));
}

// ---------------------------------------------------------------- calling half

void TDataBlockInterpreter::Responda(const PDataBlock& pBloco) {
  // Without a transport the reply is dropped.
  if (FSendDataBlock != nullptr) FSendDataBlock->Send(pBloco, false);
}

PDataBlock TDataBlockInterpreter::EnvieEEspere(const PDataBlock& pBloco) {
  if (FSendDataBlock == nullptr) throw Excecao("Expected return value not received");
  PDataBlock resposta = FSendDataBlock->Send(pBloco, true);
  if (!resposta) throw Excecao("Expected return value not received");
  return resposta;
}

Variante TDataBlockInterpreter::CallCreateObject(const std::string& psNome) {
  PDataBlock bloco = TDataBlock::Crie();
  // The request payload is only the name. The reply's value is read with ReadVariant, so a
  // VT_DISPATCH comes back as a proxy.
  WriteVariant(Variante(psNome), *bloco);
  bloco->SetSignature(CallSig | asCreateObject);
  PDataBlock resposta = EnvieEEspere(bloco);
  unsigned flags = 0;
  return ReadVariant(flags, *resposta);
}

HRESULT TDataBlockInterpreter::SendGetDispIds(std::int32_t pnIndex, std::span<const std::string> pNomes,
                                             std::span<DISPID> pIds) {
  // One name at a time: lookups of named arguments are not sent and report E_NOTIMPL.
  if (pNomes.size() != 1 || pIds.empty()) return E_NOTIMPL;
  PDataBlock bloco = TDataBlock::Crie();
  WriteVariant(Variante(pnIndex), *bloco);
  WriteVariant(Variante(pNomes[0]), *bloco);
  bloco->SetSignature(CallSig | asGetID);
  PDataBlock resposta = EnvieEEspere(bloco);
  unsigned flags = 0;
  const HRESULT hr = ReadVariant(flags, *resposta).ComoInteiro();
  // The id follows only on success, as DoGetIDsOfNames writes it.
  if (hr == S_OK) pIds[0] = ReadVariant(flags, *resposta).ComoInteiro();
  return hr;
}

HRESULT TDataBlockInterpreter::SendInvoke(std::int32_t pnIndex, DISPID pMembro, std::uint16_t pFlags,
                                          ParametrosDespacho& pParams, Variante* pResultado,
                                          InfoExcecao* pExcecao, std::uint32_t* /*pArgErr*/) {
  // The order must match what DoInvoke reads: index, member, flags, whether a result is wanted,
  // argument count, named count, named ids, then the arguments in ParametrosDespacho order.
  PDataBlock bloco = TDataBlock::Crie();
  WriteVariant(Variante(pnIndex), *bloco);
  WriteVariant(Variante(pMembro), *bloco);
  WriteVariant(Variante(static_cast<std::int32_t>(pFlags)), *bloco);
  WriteVariant(Variante(pResultado != nullptr), *bloco);
  WriteVariant(Variante(static_cast<std::int32_t>(pParams.args.size())), *bloco);
  WriteVariant(Variante(static_cast<std::int32_t>(pParams.nomeados.size())), *bloco);
  for (DISPID n : pParams.nomeados) WriteVariant(Variante(n), *bloco);
  for (const Variante& a : pParams.args) WriteVariant(a, *bloco);
  bloco->SetSignature(CallSig | asInvoke);
  PDataBlock resposta = EnvieEEspere(bloco);

  unsigned flags = 0;
  // Reply order, as DoInvoke writes it: HRESULT; code and description only for DISP_E_EXCEPTION;
  // one value per by-reference argument in args order; then the result if one was asked for.
  const HRESULT hr = ReadVariant(flags, *resposta).ComoInteiro();
  if (hr == DISP_E_EXCEPTION) {
    const std::int32_t codigo = ReadVariant(flags, *resposta).ComoInteiro();
    std::string descricao = ReadVariant(flags, *resposta).ComoTexto();
    if (pExcecao != nullptr) *pExcecao = InfoExcecao{codigo, std::move(descricao)};
  }
  for (Variante& a : pParams.args) {
    if (!a.EhReferencia()) continue;
    Variante v = ReadVariant(flags, *resposta);
    Variante& alvo = *a.Alvo();
    const VARTYPE b = a.TipoBase();
    // Write-back: a by-reference variant or an array is replaced whole, and a string slot gets the
    // text. A scalar of the same type is copied byte for byte; any other value is converted, e.g.
    // a double coming back for a by-reference I4 becomes an I4.
    if (a.Tipo() == (VT_VARIANT | VT_BYREF) || a.EhMatriz()) {
      alvo = std::move(v);
    } else if (b == VT_BSTR) {
      alvo = Variante(v.ComoTexto());
    } else if (v.TipoBase() == b && !v.EhMatriz()) {
      const int tamanho = TamanhoTipoVariante(b);
      if (tamanho > 0) std::memcpy(alvo.Bruto(), v.Bruto(), static_cast<std::size_t>(tamanho));
    } else {
      alvo = v.ConvertaPara(b);
    }
  }
  // Read last, after the by-reference values.
  if (pResultado != nullptr) *pResultado = ReadVariant(flags, *resposta);
  return hr;
}

void TDataBlockInterpreter::SendReleaseObject(std::int32_t pnIndex) {
  // Without a transport nothing is sent; the proxy destructor relies on this quiet return.
  if (FSendDataBlock == nullptr) return;
  PDataBlock bloco = TDataBlock::Crie();
  WriteVariant(Variante(pnIndex), *bloco);
  bloco->SetSignature(CallSig | asFreeObject);
  FSendDataBlock->Send(bloco, false);
}

Variante TDataBlockInterpreter::SendGetServerList() {
  PDataBlock bloco = TDataBlock::Crie();
  // No payload. The reply is a string array, or null when there are none.
  bloco->SetSignature(CallSig | asGetAppServers);
  PDataBlock resposta = EnvieEEspere(bloco);
  unsigned flags = 0;
  return ReadVariant(flags, *resposta);
}

// ---------------------------------------------------------------- local objects

std::int32_t TDataBlockInterpreter::StoreLocalObject(const Variante& pValor) {
  // First use creates slots 0..10, all free.
  if (FDispList.empty()) {
    FDispList.resize(11);
    FLivres.Cresca(11);
  }
  // The lowest empty slot, as a scan from 0 would find it.
  std::size_t i;
  if (const std::optional<std::size_t> livre = FLivres.Primeiro()) {
    i = *livre;
  } else {
    // Full table: 11 more slots. Example: with slots 0..10 in use, the table grows to 22 and slot
    // 11 is handed out.
    i = FDispList.size();
    if (i > static_cast<std::size_t>(INT32_MAX) - 11) throw EInterpreterError("Too many objects");
    // The high bound becomes the first unused index + 10.
    FDispList.resize(i + 11);
    FLivres.Cresca(i + 11);
  }
  // For a reference, the value it refers to is stored.
  FDispList[i] = pValor.Desreferencie();
  // An empty value leaves the slot free, as it was.
  if (!FDispList[i].EhVazio()) FLivres.Ocupe(i);
  return static_cast<std::int32_t>(i);
}

PDespacho TDataBlockInterpreter::LockLocalObject(std::int32_t pnIndex) {
  // Valid only for an index in range whose slot holds a non-null VT_DISPATCH.
  if (pnIndex < 0 || static_cast<std::size_t>(pnIndex) >= FDispList.size() ||
      FDispList[static_cast<std::size_t>(pnIndex)].Tipo() != VT_DISPATCH ||
      !FDispList[static_cast<std::size_t>(pnIndex)].ComoDespacho())
    throw EInterpreterError("Invalid object index: " + std::to_string(pnIndex));
  return FDispList[static_cast<std::size_t>(pnIndex)].ComoDespacho();
}

// Does nothing here; TravaObjeto calls it after each served call, paired with LockLocalObject.
void TDataBlockInterpreter::UnlockLocalObject(std::int32_t, const PDespacho&) {}

void TDataBlockInterpreter::ReleaseLocalObject(std::int32_t pnIndex) {
  // Out of range or already empty is ignored, so a repeated release does no harm.
  if (pnIndex < 0 || static_cast<std::size_t>(pnIndex) >= FDispList.size()) return;
  Variante& slot = FDispList[static_cast<std::size_t>(pnIndex)];
  if (slot.EhVazio()) return;
  // The object goes only after the table is consistent again: its
  // destructor may call back into this interpreter.
  Variante objeto = std::move(slot);
  slot = Variante();
  // objeto is destroyed at the end of the scope, after the slot and the free list are updated.
  FLivres.Libere(static_cast<std::size_t>(pnIndex));
}

std::int32_t TDataBlockInterpreter::AltoTabelaObjetos() const {
  // -1 while the table has never been used.
  return static_cast<std::int32_t>(FDispList.size()) - 1;
}

const Variante& TDataBlockInterpreter::ObjetoLocal(std::int32_t pnIndex) const {
  // at() throws std::out_of_range for an index outside the table.
  return FDispList.at(static_cast<std::size_t>(pnIndex));
}

bool TDataBlockInterpreter::MayCreateObject(const std::string& psClsid) {
  // With no flag name set, every registered class may be created.
  if (FCheckRegValue.empty()) return true;
  const auto classe = ClassePorId(psClsid);
  // An identifier not in the registry is refused.
  return classe && ClasseMarcada(*classe, FCheckRegValue);
}

Variante TDataBlockInterpreter::CreateLocalObject(const std::string& psNome) {
  std::string clsid;
  // A braced name is taken as a class identifier as given; any other name is looked up as a
  // registered class name.
  if (psNome.size() >= 2 && psNome.front() == '{' && psNome.back() == '}') {
    clsid = psNome;
  } else {
    const auto classe = ClassePorNome(psNome);
    if (!classe) throw EOleSysError("Invalid class string", CO_E_CLASSSTRING);
    clsid = classe->clsid;
  }
  if (!MayCreateObject(clsid)) throw Excecao("Object not available: " + clsid);
  return InstantiateObject(clsid);
}

Variante TDataBlockInterpreter::InstantiateObject(const std::string& psClsid) {
  const auto classe = ClassePorId(psClsid);
  // Covers both a class without a factory and a factory that returned no object.
  if (!classe || !classe->crie) throw EOleSysError("Class not registered", REGDB_E_CLASSNOTREG);
  PDespacho objeto = classe->crie();
  if (!objeto) throw EOleSysError("Class not registered", REGDB_E_CLASSNOTREG);
  return Variante(std::move(objeto));
}

// ---------------------------------------------------------------- serving half

bool TDataBlockInterpreter::HandleCustomAction(std::int32_t, const PDataBlock&) { return false; }

void TDataBlockInterpreter::InterpretData(const PDataBlock& pBloco) {
  // Only the action byte picks the handler; the kind byte is not tested here.
  const std::int32_t acao = pBloco->Signature() & asMask;
  if (acao == asError) {
    unsigned flags = 0;
    // An error block from the peer is thrown here rather than answered, so it reaches the caller
    // of InterpretData.
    throw Excecao(ReadVariant(flags, *pBloco).ComoTexto());
  }
  std::string erro;
  try {
    switch (acao) {
      case asInvoke: DoInvoke(pBloco); break;
      case asGetID: DoGetIDsOfNames(pBloco); break;
      case asCreateObject: DoCreateObject(pBloco); break;
      case asFreeObject: DoFreeObject(pBloco); break;
      case asGetServers: DoGetServerList(pBloco, true); break;
      case asGetAppServers: DoGetServerList(pBloco, false); break;
      default:
        if (!HandleCustomAction(acao, pBloco))
          throw EInterpreterError("Invalid action received: " + std::to_string(acao));
    }
    return;
  } catch (const std::exception& e) {
    erro = e.what();
  } catch (...) {
    erro = "Unknown exception";
  }
  // The failure goes back to the peer instead of travelling further here.
  pBloco->Clear();
  WriteVariant(Variante(erro), *pBloco);
  pBloco->SetSignature(ResultSig | asError);
  Responda(pBloco);
}

void TDataBlockInterpreter::DoInvoke(const PDataBlock& pBloco) {
  IDataBlock& b = *pBloco;
  unsigned flags = 0;
  const std::int32_t indice = ReadVariant(flags, b).ComoInteiro();
  const DISPID membro = ReadVariant(flags, b).ComoInteiro();
  const auto flagsInvoke = static_cast<std::uint16_t>(ReadVariant(flags, b).ComoInteiro());
  const bool querResultado = ReadVariant(flags, b).ComoBooleano();
  const std::int32_t n = ReadVariant(flags, b).ComoInteiro();
  const std::int32_t m = ReadVariant(flags, b).ComoInteiro();
  // Each argument takes at least its 4-byte type code.
  if (n < 0 || m < 0 || n > b.Restante() / 4 || m > b.Restante() / 4) PacoteInvalido();

  ParametrosDespacho params;
  params.nomeados.reserve(static_cast<std::size_t>(m));
  for (std::int32_t i = 0; i < m; ++i) params.nomeados.push_back(ReadVariant(flags, b).ComoInteiro());
  // Sized once: the by-reference arguments point into it.
  std::vector<Variante> recebidos(static_cast<std::size_t>(n));
  std::vector<unsigned> flagsArgs(static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < recebidos.size(); ++i) recebidos[i] = ReadVariant(flagsArgs[i], b);
  params.args.resize(recebidos.size());
  for (std::size_t i = 0; i < recebidos.size(); ++i) {
    if (flagsArgs[i] & vfByRef)
      params.args[i] = Variante::Referencia(recebidos[i], (flagsArgs[i] & vfVariant) != 0);
    else
      params.args[i] = std::move(recebidos[i]);
  }

  Variante resultado;
  InfoExcecao excecao;
  HRESULT hr;
  {
    // The lock is dropped when this scope ends, before the reply is written.
    TravaObjeto objeto(*this, indice);
    hr = (*objeto).Invoke(membro, flagsInvoke, params, querResultado ? &resultado : nullptr, &excecao, nullptr);
  }

  b.Clear();
  WriteVariant(Variante(hr), b);
  if (hr == DISP_E_EXCEPTION) {
    WriteVariant(Variante(excecao.codigo), b);
    WriteVariant(Variante(excecao.descricao), b);
  }
  // By-reference arguments go back in args order, after the member may have changed them, matching
  // what SendInvoke reads.
  for (const Variante& a : params.args)
    if (a.EhReferencia()) WriteVariant(a, b);
  if (querResultado) WriteVariant(resultado, b);
  b.SetSignature(ResultSig | asInvoke);
  Responda(pBloco);
}

void TDataBlockInterpreter::DoGetIDsOfNames(const PDataBlock& pBloco) {
  unsigned flags = 0;
  const std::int32_t indice = ReadVariant(flags, *pBloco).ComoInteiro();
  const std::string nome = ReadVariant(flags, *pBloco).ComoTexto();
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr;
  {
    TravaObjeto objeto(*this, indice);
    hr = (*objeto).GetIDsOfNames(std::span<const std::string>(&nome, 1), std::span<DISPID>(&id, 1));
  }
  pBloco->Clear();
  WriteVariant(Variante(hr), *pBloco);
  if (hr == S_OK) WriteVariant(Variante(id), *pBloco);
  pBloco->SetSignature(ResultSig | asGetID);
  Responda(pBloco);
}

void TDataBlockInterpreter::DoCreateObject(const PDataBlock& pBloco) {
  unsigned flags = 0;
  const std::string nome = ReadVariant(flags, *pBloco).ComoTexto();
  const Variante objeto = CreateLocalObject(nome);
  pBloco->Clear();
  if (objeto.Tipo() == VT_I4) {
    // An override handed out an object index itself.
    EscrevaInt32(*pBloco, VT_DISPATCH);
    EscrevaInt32(*pBloco, objeto.ComoInteiro());
  } else {
    // An object goes through StoreLocalObject and is sent as its slot index.
    WriteVariant(objeto, *pBloco);
  }
  pBloco->SetSignature(ResultSig | asCreateObject);
  Responda(pBloco);
}

void TDataBlockInterpreter::DoFreeObject(const PDataBlock& pBloco) {
  try {
    unsigned flags = 0;
    // No reply block is sent, whether the release succeeds or fails.
    ReleaseLocalObject(ReadVariant(flags, *pBloco).ComoInteiro());
  } catch (...) {
    // A release the peer sends never gets an answer, not even an error.
  }
}

void TDataBlockInterpreter::DoGetServerList(const PDataBlock& pBloco, bool pbBrokers) {
  std::vector<std::string> nomes;
  for (const ClasseRegistrada& c : ClassesRegistradas()) {
    // With no flag name set, every class passes ClasseMarcada; classes without a name are always
    // skipped.
    if (!ClasseMarcada(c, FCheckRegValue) || c.nome.empty()) continue;
    if (pbBrokers ? c.broker : c.servidorAplicacao) nomes.push_back(c.nome);
  }
  pBloco->Clear();
  if (nomes.empty())
    WriteVariant(Variante::Nulo(), *pBloco);
  else
    WriteVariant(Variante(MatrizVariante::Textos(nomes)), *pBloco);
  pBloco->SetSignature(ResultSig | (pbBrokers ? asGetServers : asGetAppServers));
  Responda(pBloco);
}

// ---------------------------------------------------------------- TDataDispatch

TDataDispatch::TDataDispatch(TCustomDataBlockInterpreter* poInterpreter, std::int32_t pnDispatchIndex)
    : FDispatchIndex(pnDispatchIndex), FInterpreter(poInterpreter) {
  // Registers so that the interpreter can detach this proxy in its destructor.
  if (FInterpreter != nullptr) FInterpreter->RegisterProxy(this);
}

TDataDispatch::~TDataDispatch() {
  if (FInterpreter == nullptr) return;
  try {
    // Asks the peer to free the slot; exceptions must not leave a destructor.
    FInterpreter->SendReleaseObject(FDispatchIndex);
  } catch (...) {
    // The peer is gone; its object went with it.
  }
  FInterpreter->UnregisterProxy(this);
}

HRESULT TDataDispatch::GetIDsOfNames(std::span<const std::string> pNomes, std::span<DISPID> pIds) {
  // A detached proxy throws instead of sending.
  if (FInterpreter == nullptr) throw Excecao("The server object is no longer connected");
  return FInterpreter->SendGetDispIds(FDispatchIndex, pNomes, pIds);
}

HRESULT TDataDispatch::Invoke(DISPID pMembro, std::uint16_t pFlags, ParametrosDespacho& pParams,
                              Variante* pResultado, InfoExcecao* pExcecao, std::uint32_t* pArgErr) {
  if (FInterpreter == nullptr) throw Excecao("The server object is no longer connected");
  return FInterpreter->SendInvoke(FDispatchIndex, pMembro, pFlags, pParams, pResultado, pExcecao, pArgErr);
}

}  // namespace vq
