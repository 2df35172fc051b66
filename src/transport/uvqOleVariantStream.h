// An in-memory stream with typed entries (no type tags) that can be packed
// into a byte-array value (0x2011) and loaded back from one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/uvqUpdException.h"
#include "transport/uvqVariante.h"

namespace vq {

// "Stream read error": fewer bytes left than an entry needs.
class EStreamReadError : public Excecao {
 public:
  EStreamReadError() : Excecao("Stream read error") {}
  std::string NomeClasse() const override { return "EReadError"; }
};

enum class TOrigemBusca { Inicio, Atual, Fim };

// A growable byte buffer with a current position, as memory streams have.
class TFluxoMemoria {
 public:
  std::int64_t Position() const { return FnPosicao; }
  void Position(std::int64_t pn) { Seek(pn, TOrigemBusca::Inicio); }
  std::int64_t Size() const { return static_cast<std::int64_t>(FDados.size()); }
  // Cuts or extends (with zeros); the position stays where it was.
  void SetSize(std::int64_t pn);
  // The new position; a position before 0 becomes 0. A position beyond the
  // end is allowed; the next write fills the gap with zeros.
  std::int64_t Seek(std::int64_t pnDeslocamento, TOrigemBusca pOrigem);
  // Up to pnCount bytes from the position; the count read.
  std::size_t Read(void* pDestino, std::size_t pnCount);
  // Writes at the position (growing the buffer); the count written.
  std::size_t Write(const void* pOrigem, std::size_t pnCount);
  // Exactly pnCount bytes, else EStreamReadError (the position is then unchanged).
  void ReadBuffer(void* pDestino, std::size_t pnCount);
  void WriteBuffer(const void* pOrigem, std::size_t pnCount) { Write(pOrigem, pnCount); }
  const std::vector<std::uint8_t>& Memory() const { return FDados; }
  // Bytes between the position and the end.
  std::size_t Restante() const;

 private:
  std::vector<std::uint8_t> FDados;
  std::int64_t FnPosicao = 0;
};

class TOleVariantStream : public TFluxoMemoria {
 public:
  void WriteInteger(std::int32_t pnValor);       // 4 bytes, little-endian
  std::int32_t ReadInteger();
  void WriteDouble(double pValor);               // 8 bytes, IEEE double
  double ReadDouble();
  void WriteDateTime(double pDiasDesde1899);     // days since 1899-12-30, time as the fraction
  double ReadDateTime();
  void WriteBoolean(bool pbValor);               // 1 byte: 0 or 1
  bool ReadBoolean();                            // any byte other than 0 is true
  // A 4-byte count n of UTF-16 code units, then those n units (2n bytes,
  // little-endian). The text is UTF-8 on both sides.
  void WriteString(std::string_view psTexto);
  std::string ReadString();
  // A 4-byte byte count m, then the m bytes of a one-dimensional byte array
  // (EVariantTypeCastError for any other value).
  void WriteOleVariant(const Variante& pValor);
  // A new byte array 0..m-1 from the next m bytes (EStreamReadError when
  // fewer are left or m is negative).
  Variante ReadOleVariant();

  // The whole content as a byte array 0..Size-1; the position ends at the end.
  Variante AsOleVariant();
  // Unless the value is empty or null: the array's bytes written from
  // position 0, then the position back to 0. Bytes beyond the written ones
  // stay (the stream is not cut).
  void LoadFromOleVariant(const Variante& pValor);
};

}  // namespace vq
