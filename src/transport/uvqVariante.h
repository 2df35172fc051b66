// The value type of late-bound calls: automation type codes, by-reference
// values and arrays laid out the way they travel in data blocks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/uvqUpdException.h"

namespace vq {

using VARTYPE = std::uint16_t;

inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_NULL = 1;
inline constexpr VARTYPE VT_I2 = 2;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_R4 = 4;
inline constexpr VARTYPE VT_R8 = 5;
inline constexpr VARTYPE VT_CY = 6;
inline constexpr VARTYPE VT_DATE = 7;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_DISPATCH = 9;
inline constexpr VARTYPE VT_ERROR = 10;
inline constexpr VARTYPE VT_BOOL = 11;
inline constexpr VARTYPE VT_VARIANT = 12;
inline constexpr VARTYPE VT_UNKNOWN = 13;
inline constexpr VARTYPE VT_DECIMAL = 14;
inline constexpr VARTYPE VT_I1 = 16;
inline constexpr VARTYPE VT_UI1 = 17;
inline constexpr VARTYPE VT_UI2 = 18;
inline constexpr VARTYPE VT_UI4 = 19;
inline constexpr VARTYPE VT_ARRAY = 0x2000;
inline constexpr VARTYPE VT_BYREF = 0x4000;
inline constexpr VARTYPE VT_TYPEMASK = 0x0FFF;

// Bytes a scalar of the base type carries (the 20-entry size table); 0 for
// the types carried otherwise, -1 for 20 and above.
int TamanhoTipoVariante(VARTYPE pBase);
// Element types whose arrays travel as raw memory: 2..7, 11, 16..19.
bool ElementoViajaBruto(VARTYPE pBase);
// "0008", "4009": the code as four upper-case hexadecimal digits.
std::string TipoVarianteHex(VARTYPE pTipo);

class IDespacho;
using PDespacho = std::shared_ptr<IDespacho>;
class MatrizVariante;

// A value that cannot be converted to the type asked for.
class EVariantTypeCastError : public Excecao {
 public:
  EVariantTypeCastError(VARTYPE pDe, VARTYPE pPara);
  std::string NomeClasse() const override { return "EVariantTypeCastError"; }
};

// A variant. Scalars keep their bytes as they travel (little-endian, 8 bytes,
// unused bytes zero); strings are UTF-8 inside and UTF-16 on the wire. A
// by-reference value points at another Variante that its creator keeps alive;
// copying it copies the pointer, not the target.
class Variante {
 public:
  Variante() = default;
  Variante(const Variante& pOutra);
  Variante(Variante&& pOutra) noexcept;
  Variante& operator=(const Variante& pOutra);
  Variante& operator=(Variante&& pOutra) noexcept;
  ~Variante();

  Variante(const char* psTexto);          // VT_BSTR
  Variante(std::string psTexto);          // VT_BSTR
  Variante(std::string_view psTexto);     // VT_BSTR
  Variante(std::int32_t pnValor);         // VT_I4
  Variante(bool pbValor);                 // VT_BOOL
  Variante(double pValor);                // VT_R8
  Variante(PDespacho poObjeto);           // VT_DISPATCH (a null pointer is an unassigned object)
  Variante(MatrizVariante pMatriz);       // VT_ARRAY | element type

  static Variante Nulo();                                // VT_NULL
  // Any scalar type of the size table from its little-endian bytes (the size
  // table's count of them). Throws EVariantTypeCastError for other types.
  static Variante Escalar(VARTYPE pTipo, const void* pBytes);
  static Variante I1(std::int8_t v);
  static Variante UI1(std::uint8_t v);
  static Variante I2(std::int16_t v);
  static Variante UI2(std::uint16_t v);
  static Variante UI4(std::uint32_t v);
  static Variante R4(float v);
  static Variante Moeda(std::int64_t pnDezMilesimos);   // VT_CY, scaled by 10000
  static Variante Data(double pDias);                   // VT_DATE
  static Variante Erro(std::int32_t pnCodigo);          // VT_ERROR
  // A reference to pAlvo: type pAlvo's type | VT_BYREF, or VT_VARIANT |
  // VT_BYREF when pbAtravesDeVariante (the target may then change type).
  static Variante Referencia(Variante& pAlvo, bool pbAtravesDeVariante);

  VARTYPE Tipo() const { return FTipo; }
  VARTYPE TipoBase() const { return FTipo & VT_TYPEMASK; }
  bool EhReferencia() const { return (FTipo & VT_BYREF) != 0; }
  bool EhMatriz() const { return (FTipo & VT_ARRAY) != 0; }
  bool EhVazio() const { return FTipo == VT_EMPTY; }
  bool EhNulo() const { return FTipo == VT_NULL; }

  // The value behind a reference (the value itself when it is none).
  const Variante& Desreferencie() const;
  Variante& Desreferencie();
  // Target of a reference, nullptr otherwise.
  Variante* Alvo() const { return FpAlvo; }

  // Conversions of the value (through a reference when there is one); they
  // throw EVariantTypeCastError when the value cannot be converted.
  // Empty and null give the empty text and 0; Booleans give "True"/"False".
  std::string ComoTexto() const;
  // The text of a VT_BSTR value (through a reference) without a copy;
  // nullptr for every other type.
  const std::string* TextoBSTR() const {
    const Variante& v = Desreferencie();
    return v.TipoBase() == VT_BSTR && !v.EhMatriz() ? &v.FsTexto : nullptr;
  }
  std::int32_t ComoInteiro() const;
  std::int64_t ComoInt64() const;
  double ComoDouble() const;
  bool ComoBooleano() const;
  PDespacho ComoDespacho() const;
  // The array; throws EVariantTypeCastError when the value is not one.
  const MatrizVariante& ComoMatriz() const;
  MatrizVariante& ComoMatriz();
  // A copy converted to a base type (no arrays, no references).
  Variante ConvertaPara(VARTYPE pTipoBase) const;

  // The 8 raw bytes of a scalar (this value itself, not its target).
  const std::uint8_t* Bruto() const { return FBruto.data(); }
  std::uint8_t* Bruto() { return FBruto.data(); }

  // Deep equality (arrays element by element, objects by identity); tests use it.
  bool operator==(const Variante& pOutra) const;

 private:
  void Libere();

  VARTYPE FTipo = VT_EMPTY;
  std::array<std::uint8_t, 8> FBruto{};
  std::string FsTexto;
  PDespacho FoDespacho;
  std::unique_ptr<MatrizVariante> FpMatriz;
  Variante* FpAlvo = nullptr;
};

struct LimitesDimensao {
  std::int32_t baixo = 0;
  std::int32_t alto = -1;
};

// An array with bounds per dimension. Raw element types keep their memory
// as it travels (first dimension varying fastest); the others keep one
// Variante per element in the same order.
class MatrizVariante {
 public:
  // Throws EVariantTypeCastError for element types that cannot form an array
  // (references, arrays, VT_UNKNOWN, 20 and above) and Excecao for bounds
  // whose element count is negative or beyond pnMaximoElementos.
  MatrizVariante(VARTYPE pTipoElemento, std::vector<LimitesDimensao> pLimites,
                 std::size_t pnMaximoElementos = 1u << 28);
  // A one-dimensional array 0..n-1.
  static MatrizVariante Vetor(VARTYPE pTipoElemento, std::size_t pnElementos);
  // A byte array (0x2011) 0..size-1 with these bytes.
  static MatrizVariante Bytes(std::span<const std::uint8_t> pBytes);
  // A string array (0x2008) 0..n-1.
  static MatrizVariante Textos(const std::vector<std::string>& pTextos);

  VARTYPE TipoElemento() const { return FTipoElemento; }
  bool Bruta() const { return ElementoViajaBruto(FTipoElemento); }
  const std::vector<LimitesDimensao>& Limites() const { return FLimites; }
  int Dimensoes() const { return static_cast<int>(FLimites.size()); }
  std::size_t Contagem() const { return FnContagem; }
  int TamanhoElemento() const;  // bytes of a raw element, 0 otherwise

  // Memory-order position of the element at these indices (one per
  // dimension); throws Excecao out of bounds.
  std::size_t Posicao(std::span<const std::int32_t> pIndices) const;
  Variante Elemento(std::span<const std::int32_t> pIndices) const;
  Variante ElementoNaPosicao(std::size_t pnPosicao) const;
  // Stores a value, converted to the element type (VT_VARIANT keeps it as is).
  void DefinaElemento(std::span<const std::int32_t> pIndices, const Variante& pValor);
  void DefinaElementoNaPosicao(std::size_t pnPosicao, const Variante& pValor);

  // Raw element memory (raw types) and the elements (other types).
  std::vector<std::uint8_t>& Memoria() { return FBruto; }
  const std::vector<std::uint8_t>& Memoria() const { return FBruto; }
  std::vector<Variante>& Elementos() { return FElementos; }
  const std::vector<Variante>& Elementos() const { return FElementos; }

  // Texts of a string array (or of any array whose elements convert to text).
  std::vector<std::string> ComoTextos() const;

  bool operator==(const MatrizVariante& pOutra) const;

 private:
  VARTYPE FTipoElemento;
  std::vector<LimitesDimensao> FLimites;
  std::size_t FnContagem = 0;
  std::vector<std::uint8_t> FBruto;
  std::vector<Variante> FElementos;
};

}  // namespace vq
