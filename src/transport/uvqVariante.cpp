// The value type of late-bound calls.
#include "transport/uvqVariante.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "support/uvqUpdTexto.h"

namespace vq {

// LeiaBruto and GraveBruto copy a scalar's bytes in native order, so the stored bytes match the
// wire bytes only on a little-endian machine.
static_assert(std::endian::native == std::endian::little,
              "scalars keep their wire bytes; a big-endian port must swap them");

namespace {

// Indexed by base type and read only through TamanhoTipoVariante. An entry of 0 makes Escalar copy
// no bytes and leaves a raw array with elements of zero size.
constexpr int kTabelaTamanhos[20] = {0, 0, 2, 4, 4, 8, 8, 8, 0, 0, 4, 2, 0, 0, 0, 0, 1, 1, 2, 4};

// Base types that a scalar Variante may hold with their bytes.
bool EhEscalar(VARTYPE b) {
  // VT_DECIMAL and VT_ERROR count as scalar here, so Escalar accepts them, although ConvertaPara
  // still refuses VT_DECIMAL as a target.
  return (b >= VT_I2 && b <= VT_DATE) || b == VT_ERROR || b == VT_BOOL || (b >= VT_DECIMAL && b <= VT_UI4);
}

// memcpy reads a value from any byte offset without alignment or aliasing trouble, which raw array
// storage needs.
template <typename T>
T LeiaBruto(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
void GraveBruto(std::uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// Returns false and leaves the result unusable unless the whole trimmed text parses.
// std::from_chars rejects a leading '+', so one is skipped first; "+2.5" parses as 2.5.
bool TextoParaDouble(std::string_view s, double& v) {
  const std::string t = Apare(s);
  if (t.empty()) return false;
  const char* ini = t.data();
  if (*ini == '+') ++ini;
  auto [fim, ec] = std::from_chars(ini, t.data() + t.size(), v);
  if (ec == std::errc() && fim == t.data() + t.size()) return true;
  // A decimal comma, as the workstation's regional settings may write it.
  std::string c = t;
  for (char& ch : c)
    if (ch == ',') ch = '.';
  ini = c.data();
  if (*ini == '+') ++ini;
  auto [fim2, ec2] = std::from_chars(ini, c.data() + c.size(), v);
  return ec2 == std::errc() && fim2 == c.data() + c.size();
}

// std::to_chars writes the shortest text that reads back to the same double, so 0.1 gives "0.1"
// and 1e20 gives "1e+20".
std::string DoubleParaTexto(double v) {
  char buf[64];
  auto [fim, ec] = std::to_chars(buf, buf + sizeof buf, v);
  if (ec != std::errc()) return "0";
  return std::string(buf, fim);
}

}  // namespace

// Base types outside the table give -1, which callers must not use as a byte count.
int TamanhoTipoVariante(VARTYPE pBase) { return pBase < 20 ? kTabelaTamanhos[pBase] : -1; }

// Only these element types are packed as bytes in a MatrizVariante. VT_ERROR and VT_BSTR elements
// are kept as whole Variante objects.
bool ElementoViajaBruto(VARTYPE b) { return (b >= VT_I2 && b <= VT_DATE) || b == VT_BOOL || (b >= VT_I1 && b <= VT_UI4); }

// Four or more uppercase hex digits, zero-padded, so type 0x2011 gives "2011".
std::string TipoVarianteHex(VARTYPE pTipo) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(pTipo));
  return buf;
}

namespace {
// Builds the type text of the cast error, flag words first. An array with base 8 reads "Array
// String", and a base of 20 or more falls back to its hex digits.
std::string NomeTipo(VARTYPE t) {
  static const char* const nomes[] = {"Empty", "Null", "Smallint", "Integer", "Single", "Double", "Currency",
                                      "Date", "String", "Dispatch", "Error", "Boolean", "Variant", "Unknown",
                                      "Decimal", "0F", "ShortInt", "Byte", "Word", "LongWord"};
  std::string s;
  const VARTYPE b = t & VT_TYPEMASK;
  if (t & VT_ARRAY) s += "Array ";
  if (t & VT_BYREF) s += "ByRef ";
  s += b < 20 ? std::string(nomes[b]) : TipoVarianteHex(b);
  return s;
}
}  // namespace

// Both types are named through NomeTipo, giving for example "Could not convert variant of type
// (String) into type (Integer)".
EVariantTypeCastError::EVariantTypeCastError(VARTYPE pDe, VARTYPE pPara)
    : Excecao("Could not convert variant of type (" + NomeTipo(pDe) + ") into type (" + NomeTipo(pPara) + ")") {}

// ---------------------------------------------------------------- Variante

Variante::Variante(const Variante& o)
    : FTipo(o.FTipo),
      FBruto(o.FBruto),
      FsTexto(o.FsTexto),
      FoDespacho(o.FoDespacho),
      FpMatriz(o.FpMatriz ? std::make_unique<MatrizVariante>(*o.FpMatriz) : nullptr),
      FpAlvo(o.FpAlvo) {}

// The moved-from value is reset through Libere, so it reads as VT_EMPTY rather than keeping its
// type tag with emptied members.
Variante::Variante(Variante&& o) noexcept
    : FTipo(o.FTipo),
      FBruto(o.FBruto),
      FsTexto(std::move(o.FsTexto)),
      FoDespacho(std::move(o.FoDespacho)),
      FpMatriz(std::move(o.FpMatriz)),
      FpAlvo(o.FpAlvo) {
  o.Libere();
}

// Copying into a temporary first means a throwing copy of the array leaves *this unchanged.
// Self-assignment is skipped.
Variante& Variante::operator=(const Variante& o) {
  if (this != &o) {
    Variante copia(o);
    *this = std::move(copia);
  }
  return *this;
}

Variante& Variante::operator=(Variante&& o) noexcept {
  if (this != &o) {
    FTipo = o.FTipo;
    FBruto = o.FBruto;
    FsTexto = std::move(o.FsTexto);
    FoDespacho = std::move(o.FoDespacho);
    FpMatriz = std::move(o.FpMatriz);
    FpAlvo = o.FpAlvo;
    o.Libere();
  }
  return *this;
}

Variante::~Variante() = default;

// Returns every member to the state of a default Variante, including zeroed raw bytes, so
// operator== sees freed values as equal.
void Variante::Libere() {
  FTipo = VT_EMPTY;
  FBruto.fill(0);
  FsTexto.clear();
  FoDespacho.reset();
  FpMatriz.reset();
  FpAlvo = nullptr;
}

// A null pointer gives an empty string instead of undefined behaviour.
Variante::Variante(const char* psTexto) : FTipo(VT_BSTR), FsTexto(psTexto ? psTexto : "") {}
Variante::Variante(std::string psTexto) : FTipo(VT_BSTR), FsTexto(std::move(psTexto)) {}
Variante::Variante(std::string_view psTexto) : FTipo(VT_BSTR), FsTexto(psTexto) {}
Variante::Variante(std::int32_t pnValor) : FTipo(VT_I4) { GraveBruto(FBruto.data(), pnValor); }
// True is stored as the 16-bit value -1 (all bits set) and false as 0. ComoInt64 later maps any
// nonzero value back to -1.
Variante::Variante(bool pbValor) : FTipo(VT_BOOL) {
  GraveBruto<std::int16_t>(FBruto.data(), pbValor ? -1 : 0);
}
Variante::Variante(double pValor) : FTipo(VT_R8) { GraveBruto(FBruto.data(), pValor); }
Variante::Variante(PDespacho poObjeto) : FTipo(VT_DISPATCH), FoDespacho(std::move(poObjeto)) {}
// The type tag combines the array flag with the element type, so TipoBase of an array value is its
// element type.
Variante::Variante(MatrizVariante pMatriz)
    : FTipo(VT_ARRAY | pMatriz.TipoElemento()), FpMatriz(std::make_unique<MatrizVariante>(std::move(pMatriz))) {}

Variante Variante::Nulo() {
  Variante v;
  v.FTipo = VT_NULL;
  return v;
}

// A non-scalar type throws with the same type on both sides of the message. A null pBytes or a
// zero size leaves the value zeroed.
Variante Variante::Escalar(VARTYPE pTipo, const void* pBytes) {
  if (!EhEscalar(pTipo)) throw EVariantTypeCastError(pTipo, pTipo);
  Variante v;
  v.FTipo = pTipo;
  const int n = TamanhoTipoVariante(pTipo);
  if (n > 0 && pBytes != nullptr) std::memcpy(v.FBruto.data(), pBytes, static_cast<std::size_t>(n));
  return v;
}

Variante Variante::I1(std::int8_t x) { return Escalar(VT_I1, &x); }
Variante Variante::UI1(std::uint8_t x) { return Escalar(VT_UI1, &x); }
Variante Variante::I2(std::int16_t x) { return Escalar(VT_I2, &x); }
Variante Variante::UI2(std::uint16_t x) { return Escalar(VT_UI2, &x); }
Variante Variante::UI4(std::uint32_t x) { return Escalar(VT_UI4, &x); }
Variante Variante::R4(float x) { return Escalar(VT_R4, &x); }
Variante Variante::Moeda(std::int64_t x) { return Escalar(VT_CY, &x); }
Variante Variante::Data(double x) { return Escalar(VT_DATE, &x); }
Variante Variante::Erro(std::int32_t x) { return Escalar(VT_ERROR, &x); }

// The target is dereferenced first, so a reference to a reference points at the final value and
// chains never grow past one level. The target is held by raw pointer and must outlive every
// reference to it.
Variante Variante::Referencia(Variante& pAlvo, bool pbAtravesDeVariante) {
  Variante& alvo = pAlvo.Desreferencie();
  Variante v;
  v.FTipo = pbAtravesDeVariante ? (VT_VARIANT | VT_BYREF) : (alvo.FTipo | VT_BYREF);
  v.FpAlvo = &alvo;
  return v;
}

const Variante& Variante::Desreferencie() const { return FpAlvo != nullptr ? *FpAlvo : *this; }
Variante& Variante::Desreferencie() { return FpAlvo != nullptr ? *FpAlvo : *this; }

// Floating values round with std::nearbyint in the current rounding mode. By default 2.5 gives 2
// and a currency raw value of 25000 (2.5) also gives 2. Values beyond ±9.2e18, infinities and NaN
// throw.
std::int64_t Variante::ComoInt64() const {
  const Variante& v = Desreferencie();
  const std::uint8_t* p = v.FBruto.data();
  auto deDouble = [&](double d) -> std::int64_t {
    if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) throw EVariantTypeCastError(v.FTipo, VT_I4);
    return static_cast<std::int64_t>(std::nearbyint(d));
  };
  if (v.EhMatriz()) throw EVariantTypeCastError(v.FTipo, VT_I4);
  switch (v.TipoBase()) {
    case VT_EMPTY:
    case VT_NULL: return 0;
    case VT_I2: return LeiaBruto<std::int16_t>(p);
    case VT_I4:
    case VT_ERROR: return LeiaBruto<std::int32_t>(p);
    case VT_R4: return deDouble(LeiaBruto<float>(p));
    case VT_R8:
    case VT_DATE: return deDouble(LeiaBruto<double>(p));
    case VT_CY: return deDouble(static_cast<double>(LeiaBruto<std::int64_t>(p)) / 10000.0);
    // Booleans follow the automation convention: true reads as -1, not 1.
    case VT_BOOL: return LeiaBruto<std::int16_t>(p) != 0 ? -1 : 0;
    case VT_I1: return LeiaBruto<std::int8_t>(p);
    case VT_UI1: return LeiaBruto<std::uint8_t>(p);
    case VT_UI2: return LeiaBruto<std::uint16_t>(p);
    case VT_UI4: return LeiaBruto<std::uint32_t>(p);
    // Integer parsing is tried before floating point, so "12" stays exact. "12,5" falls through to
    // TextoParaDouble, reads 12.5 and rounds to 12.
    case VT_BSTR: {
      long long n = 0;
      if (TextoParaInteiro(Apare(v.FsTexto), n)) return n;
      double d = 0;
      if (TextoParaDouble(v.FsTexto, d)) return deDouble(d);
      throw EVariantTypeCastError(v.FTipo, VT_I4);
    }
    default: throw EVariantTypeCastError(v.FTipo, VT_I4);
  }
}

// Apart from VT_UI4, results outside the 32-bit signed range throw. A VT_UI4 of 4294967295 returns
// -1.
std::int32_t Variante::ComoInteiro() const {
  const std::int64_t n = ComoInt64();
  // Unsigned 32-bit values keep their bits, as the automation conversion does.
  if (Desreferencie().TipoBase() == VT_UI4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(n));
  if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max())
    throw EVariantTypeCastError(Desreferencie().FTipo, VT_I4);
  return static_cast<std::int32_t>(n);
}

// Integer, Boolean, error and empty types fall to the default branch through ComoInt64, so empty
// gives 0.0 and true gives -1.0.
double Variante::ComoDouble() const {
  const Variante& v = Desreferencie();
  const std::uint8_t* p = v.FBruto.data();
  if (v.EhMatriz()) throw EVariantTypeCastError(v.FTipo, VT_R8);
  switch (v.TipoBase()) {
    case VT_R4: return LeiaBruto<float>(p);
    case VT_R8:
    case VT_DATE: return LeiaBruto<double>(p);
    case VT_CY: return static_cast<double>(LeiaBruto<std::int64_t>(p)) / 10000.0;
    case VT_BSTR: {
      double d = 0;
      if (TextoParaDouble(v.FsTexto, d)) return d;
      throw EVariantTypeCastError(v.FTipo, VT_R8);
    }
    case VT_DISPATCH:
    case VT_UNKNOWN:
    case VT_VARIANT:
    case VT_DECIMAL:
    case 15: throw EVariantTypeCastError(v.FTipo, VT_R8);
    default:
      if (v.TipoBase() >= 20) throw EVariantTypeCastError(v.FTipo, VT_R8);
      return static_cast<double>(ComoInt64());
  }
}

// Floating types are compared as doubles rather than through ComoInt64, which would round 0.4 to 0
// and make it false. Text accepts "true" or "false" in any case, or any number.
bool Variante::ComoBooleano() const {
  const Variante& v = Desreferencie();
  if (v.TipoBase() == VT_BSTR && !v.EhMatriz()) {
    const std::string t = Apare(v.FsTexto);
    if (IguaisSemCaixa(t, "true")) return true;
    if (IguaisSemCaixa(t, "false")) return false;
    double d = 0;
    if (TextoParaDouble(t, d)) return d != 0;
    throw EVariantTypeCastError(v.FTipo, VT_BOOL);
  }
  if (v.TipoBase() == VT_R4 || v.TipoBase() == VT_R8 || v.TipoBase() == VT_DATE || v.TipoBase() == VT_CY)
    return ComoDouble() != 0;
  return ComoInt64() != 0;
}

std::string Variante::ComoTexto() const {
  const Variante& v = Desreferencie();
  const std::uint8_t* p = v.FBruto.data();
  if (v.EhMatriz()) throw EVariantTypeCastError(v.FTipo, VT_BSTR);
  switch (v.TipoBase()) {
    case VT_EMPTY:
    case VT_NULL: return {};
    case VT_BSTR: return v.FsTexto;
    case VT_BOOL: return LeiaBruto<std::int16_t>(p) != 0 ? "True" : "False";
    case VT_R4: return DoubleParaTexto(LeiaBruto<float>(p));
    case VT_R8:
    case VT_DATE: return DoubleParaTexto(LeiaBruto<double>(p));
    // Currency is a count of ten-thousandths. Raw 15000 gives "1.5", raw 10005 gives "1.0005" (the
    // fraction padded to four digits, then trailing zeros dropped), and raw -12345 gives
    // "-1.2345". Negating through uint64 keeps the most negative value from overflowing.
    case VT_CY: {
      const std::int64_t c = LeiaBruto<std::int64_t>(p);
      const std::uint64_t a = c < 0 ? 0 - static_cast<std::uint64_t>(c) : static_cast<std::uint64_t>(c);
      std::string s = std::to_string(a / 10000);
      std::string frac = std::to_string(a % 10000);
      frac = std::string(4 - frac.size(), '0') + frac;
      while (!frac.empty() && frac.back() == '0') frac.pop_back();
      if (!frac.empty()) s += "." + frac;
      return c < 0 ? "-" + s : s;
    }
    case VT_I2:
    case VT_I4:
    case VT_ERROR:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4: return std::to_string(ComoInt64());
    default: throw EVariantTypeCastError(v.FTipo, VT_BSTR);
  }
}

// Only a plain dispatch value succeeds; empty and null give nullptr, and an array of dispatch
// values throws.
PDespacho Variante::ComoDespacho() const {
  const Variante& v = Desreferencie();
  if (v.FTipo == VT_DISPATCH) return v.FoDespacho;
  if (v.FTipo == VT_EMPTY || v.FTipo == VT_NULL) return nullptr;
  throw EVariantTypeCastError(v.FTipo, VT_DISPATCH);
}

const MatrizVariante& Variante::ComoMatriz() const {
  const Variante& v = Desreferencie();
  if (!v.FpMatriz) throw EVariantTypeCastError(v.FTipo, VT_ARRAY | VT_VARIANT);
  return *v.FpMatriz;
}

// Through a reference this returns the target's array, so changes made to it land in the
// referenced value.
MatrizVariante& Variante::ComoMatriz() {
  Variante& v = Desreferencie();
  if (!v.FpMatriz) throw EVariantTypeCastError(v.FTipo, VT_ARRAY | VT_VARIANT);
  return *v.FpMatriz;
}

// An identical type returns a copy of the dereferenced value, not the reference. Non-integer
// targets are handled in the first switch; integer targets go through ComoInt64 and a range check.
Variante Variante::ConvertaPara(VARTYPE pTipoBase) const {
  const Variante& v = Desreferencie();
  if (v.FTipo == pTipoBase) return v;
  if (v.EhMatriz()) throw EVariantTypeCastError(v.FTipo, pTipoBase);
  switch (pTipoBase) {
    case VT_EMPTY: return Variante();
    case VT_NULL: return Nulo();
    case VT_VARIANT: return v;
    case VT_BSTR: return Variante(v.ComoTexto());
    case VT_BOOL: return Variante(v.ComoBooleano());
    case VT_DISPATCH: return Variante(v.ComoDespacho());
    case VT_R4: return R4(static_cast<float>(v.ComoDouble()));
    case VT_R8: return Variante(v.ComoDouble());
    case VT_DATE: return Data(v.ComoDouble());
    // The double is scaled to ten-thousandths and rounded: 1.23456 becomes raw 12346, i.e. 1.2346.
    case VT_CY: {
      const double d = v.ComoDouble() * 10000.0;
      if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) throw EVariantTypeCastError(v.FTipo, VT_CY);
      return Moeda(static_cast<std::int64_t>(std::nearbyint(d)));
    }
    default: break;
  }
  if (!EhEscalar(pTipoBase) || pTipoBase == VT_DECIMAL || pTipoBase == 15)
    throw EVariantTypeCastError(v.FTipo, pTipoBase);
  const std::int64_t n = v.ComoInt64();
  auto fora = [&](std::int64_t lo, std::int64_t hi) {
    if (n < lo || n > hi) throw EVariantTypeCastError(v.FTipo, pTipoBase);
  };
  switch (pTipoBase) {
    // Out-of-range values throw instead of wrapping. Text "300" converted to VT_UI1 reads 300 and
    // throws.
    case VT_I1: fora(-128, 127); return I1(static_cast<std::int8_t>(n));
    case VT_UI1: fora(0, 255); return UI1(static_cast<std::uint8_t>(n));
    case VT_I2: fora(-32768, 32767); return I2(static_cast<std::int16_t>(n));
    case VT_UI2: fora(0, 65535); return UI2(static_cast<std::uint16_t>(n));
    case VT_I4: fora(INT32_MIN, INT32_MAX); return Variante(static_cast<std::int32_t>(n));
    // VT_ERROR and VT_UI4 accept both signed and unsigned 32-bit readings, and the cast keeps the
    // bits, so -1 and 4294967295 store the same bytes.
    case VT_ERROR: fora(INT32_MIN, UINT32_MAX); return Erro(static_cast<std::int32_t>(n));
    case VT_UI4: fora(INT32_MIN, UINT32_MAX); return UI4(static_cast<std::uint32_t>(n));
    default: throw EVariantTypeCastError(v.FTipo, pTipoBase);
  }
}

// Values of different tags never match, so VT_I4 5 differs from VT_I2 5. References compare by
// target identity, not by the value pointed to.
bool Variante::operator==(const Variante& o) const {
  if (FTipo != o.FTipo) return false;
  if (EhReferencia()) return FpAlvo == o.FpAlvo;
  if (EhMatriz()) return FpMatriz && o.FpMatriz && *FpMatriz == *o.FpMatriz;
  switch (TipoBase()) {
    case VT_BSTR: return FsTexto == o.FsTexto;
    case VT_DISPATCH: return FoDespacho == o.FoDespacho;
    default: return FBruto == o.FBruto;
  }
}

// ---------------------------------------------------------------- MatrizVariante

namespace {
bool ElementoPermitido(VARTYPE b) {
  return ElementoViajaBruto(b) || b == VT_BSTR || b == VT_DISPATCH || b == VT_ERROR || b == VT_VARIANT;
}
}  // namespace

// Bounds are inclusive. For {1,3} and {0,4} the count is 3 × 5 = 15. A dimension with alto one
// below baixo is empty, and a lower alto throws.
MatrizVariante::MatrizVariante(VARTYPE pTipoElemento, std::vector<LimitesDimensao> pLimites,
                               std::size_t pnMaximoElementos)
    : FTipoElemento(pTipoElemento), FLimites(std::move(pLimites)) {
  if (!ElementoPermitido(pTipoElemento)) throw EVariantTypeCastError(pTipoElemento, VT_ARRAY | pTipoElemento);
  // One empty dimension makes the whole array empty, however large the others.
  bool vazia = FLimites.empty();
  for (const LimitesDimensao& l : FLimites) {
    const std::int64_t tam = static_cast<std::int64_t>(l.alto) - l.baixo + 1;
    if (tam < 0) throw Excecao("Invalid array bounds");
    if (tam == 0) vazia = true;
  }
  std::size_t n = vazia ? 0 : 1;
  for (const LimitesDimensao& l : FLimites) {
    if (vazia) break;
    const auto tam = static_cast<std::uint64_t>(static_cast<std::int64_t>(l.alto) - l.baixo + 1);
    // Dividing before multiplying catches a product above the limit without overflowing size_t.
    if (tam > pnMaximoElementos / n) throw Excecao("Array too large");
    n *= static_cast<std::size_t>(tam);
  }
  if (n > pnMaximoElementos) throw Excecao("Array too large");
  FnContagem = n;
  // Raw arrays start as zero bytes. Other arrays start with elements of the element type, so a
  // string array reads back "" rather than empty values.
  if (Bruta()) {
    FBruto.assign(n * static_cast<std::size_t>(TamanhoElemento()), 0);
  } else {
    Variante padrao;
    if (FTipoElemento == VT_BSTR) padrao = Variante(std::string());
    if (FTipoElemento == VT_DISPATCH) padrao = Variante(PDespacho());
    if (FTipoElemento == VT_ERROR) padrao = Variante::Erro(0);
    FElementos.assign(n, padrao);
  }
}

// A zero count gives bounds {0,-1}, which the constructor accepts as one empty dimension.
MatrizVariante MatrizVariante::Vetor(VARTYPE pTipoElemento, std::size_t pnElementos) {
  return MatrizVariante(pTipoElemento, {{0, static_cast<std::int32_t>(pnElementos) - 1}});
}

MatrizVariante MatrizVariante::Bytes(std::span<const std::uint8_t> pBytes) {
  MatrizVariante m = Vetor(VT_UI1, pBytes.size());
  if (!pBytes.empty()) std::memcpy(m.FBruto.data(), pBytes.data(), pBytes.size());
  return m;
}

MatrizVariante MatrizVariante::Textos(const std::vector<std::string>& pTextos) {
  MatrizVariante m = Vetor(VT_BSTR, pTextos.size());
  for (std::size_t i = 0; i < pTextos.size(); ++i) m.FElementos[i] = Variante(pTextos[i]);
  return m;
}

int MatrizVariante::TamanhoElemento() const { return Bruta() ? TamanhoTipoVariante(FTipoElemento) : 0; }

// The first dimension varies fastest. With bounds {1,3} and {0,4}, indices (2,3) give (2-1)·1 +
// (3-0)·3 = 10. A wrong number of indices or any index outside its bounds throws.
std::size_t MatrizVariante::Posicao(std::span<const std::int32_t> pIndices) const {
  if (pIndices.size() != FLimites.size()) throw Excecao("Array index out of bounds");
  std::size_t pos = 0;
  std::size_t passo = 1;
  for (std::size_t k = 0; k < FLimites.size(); ++k) {
    const LimitesDimensao& l = FLimites[k];
    if (pIndices[k] < l.baixo || pIndices[k] > l.alto) throw Excecao("Array index out of bounds");
    pos += static_cast<std::size_t>(static_cast<std::int64_t>(pIndices[k]) - l.baixo) * passo;
    passo *= static_cast<std::size_t>(static_cast<std::int64_t>(l.alto) - l.baixo + 1);
  }
  return pos;
}

Variante MatrizVariante::Elemento(std::span<const std::int32_t> pIndices) const {
  return ElementoNaPosicao(Posicao(pIndices));
}

// Raw elements are rebuilt as scalar Variante values from their bytes, so changing the result
// never changes the array.
Variante MatrizVariante::ElementoNaPosicao(std::size_t pnPosicao) const {
  if (pnPosicao >= FnContagem) throw Excecao("Array index out of bounds");
  if (Bruta()) {
    return Variante::Escalar(FTipoElemento, FBruto.data() + pnPosicao * static_cast<std::size_t>(TamanhoElemento()));
  }
  return FElementos[pnPosicao];
}

void MatrizVariante::DefinaElemento(std::span<const std::int32_t> pIndices, const Variante& pValor) {
  DefinaElementoNaPosicao(Posicao(pIndices), pValor);
}

void MatrizVariante::DefinaElementoNaPosicao(std::size_t pnPosicao, const Variante& pValor) {
  if (pnPosicao >= FnContagem) throw Excecao("Array index out of bounds");
  // Variant arrays store the dereferenced value itself, so storing a reference keeps a copy of its
  // target, not the pointer.
  if (FTipoElemento == VT_VARIANT) {
    FElementos[pnPosicao] = pValor.Desreferencie();
    return;
  }
  // Conversion runs before anything is stored, so a value out of range for the element type throws
  // and leaves the element unchanged.
  Variante v = pValor.ConvertaPara(FTipoElemento);
  if (Bruta()) {
    const std::size_t t = static_cast<std::size_t>(TamanhoElemento());
    std::memcpy(FBruto.data() + pnPosicao * t, v.Bruto(), t);
  } else {
    FElementos[pnPosicao] = std::move(v);
  }
}

// Throws at the first element that ComoTexto cannot turn into text, such as a dispatch value.
std::vector<std::string> MatrizVariante::ComoTextos() const {
  std::vector<std::string> r;
  r.reserve(FnContagem);
  for (std::size_t i = 0; i < FnContagem; ++i) r.push_back(ElementoNaPosicao(i).ComoTexto());
  return r;
}

// Equal bounds imply equal counts, so comparing the two storage vectors settles the contents; only
// one of them is filled for a given element type.
bool MatrizVariante::operator==(const MatrizVariante& o) const {
  if (FTipoElemento != o.FTipoElemento || FLimites.size() != o.FLimites.size()) return false;
  for (std::size_t k = 0; k < FLimites.size(); ++k)
    if (FLimites[k].baixo != o.FLimites[k].baixo || FLimites[k].alto != o.FLimites[k].alto) return false;
  return FBruto == o.FBruto && FElementos == o.FElementos;
}

}  // namespace vq
