// Typed entries of the variant stream.
#include "transport/uvqOleVariantStream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "support/uvqUpdTexto.h"

namespace vq {

// ---------------------------------------------------------------- memory stream

void TFluxoMemoria::SetSize(std::int64_t pn) { FDados.resize(static_cast<std::size_t>(std::max<std::int64_t>(pn, 0))); }

// A negative result is clamped to 0, and the end is no limit: on an 8-byte buffer, Seek(-10,
// Atual) from 4 gives 0 and Seek(5, Fim) gives 13.
std::int64_t TFluxoMemoria::Seek(std::int64_t pnDeslocamento, TOrigemBusca pOrigem) {
  std::int64_t base = 0;
  if (pOrigem == TOrigemBusca::Atual) base = FnPosicao;
  if (pOrigem == TOrigemBusca::Fim) base = Size();
  FnPosicao = std::max<std::int64_t>(0, base + pnDeslocamento);
  return FnPosicao;
}

// A position past the end gives 0 here instead of a wrapped unsigned difference.
std::size_t TFluxoMemoria::Restante() const {
  return FnPosicao >= Size() ? 0 : static_cast<std::size_t>(Size() - FnPosicao);
}

// Past the end, n is 0, so nothing is copied and the position stays.
std::size_t TFluxoMemoria::Read(void* pDestino, std::size_t pnCount) {
  const std::size_t n = std::min(pnCount, Restante());
  if (n > 0) std::memcpy(pDestino, FDados.data() + FnPosicao, n);
  FnPosicao += static_cast<std::int64_t>(n);
  return n;
}

// The resize zero-fills any gap: size 4, position 6, writing 2 bytes gives size 8 with bytes 4 and
// 5 zero.
std::size_t TFluxoMemoria::Write(const void* pOrigem, std::size_t pnCount) {
  if (pnCount == 0) return 0;
  const auto pos = static_cast<std::size_t>(FnPosicao);
  if (FDados.size() < pos + pnCount) FDados.resize(pos + pnCount);
  std::memcpy(FDados.data() + pos, pOrigem, pnCount);
  FnPosicao += static_cast<std::int64_t>(pnCount);
  return pnCount;
}

// The check comes before any copy, so a short stream throws with the position unchanged.
void TFluxoMemoria::ReadBuffer(void* pDestino, std::size_t pnCount) {
  if (pnCount > Restante()) throw EStreamReadError();
  Read(pDestino, pnCount);
}

// ---------------------------------------------------------------- typed entries

namespace {

// Shifts put the bytes in little-endian order whatever the host order: 0x11223344 is written as 44
// 33 22 11.
void GraveLE32(TFluxoMemoria& f, std::uint32_t v) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                             static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
  f.WriteBuffer(b, 4);
}

std::uint32_t LeiaLE32(TFluxoMemoria& f) {
  std::uint8_t b[4];
  f.ReadBuffer(b, 4);
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

// The low word goes first, so all 8 bytes come out little-endian, as LeiaDouble expects.
void GraveDouble(TFluxoMemoria& f, double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, 8);
  GraveLE32(f, static_cast<std::uint32_t>(bits));
  GraveLE32(f, static_cast<std::uint32_t>(bits >> 32));
}

double LeiaDouble(TFluxoMemoria& f) {
  std::uint8_t b[8];
  f.ReadBuffer(b, 8);
  std::uint64_t bits = 0;
  // Starting from b[7] leaves the last byte read in the top of bits.
  for (int i = 7; i >= 0; --i) bits = bits << 8 | b[i];
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

// A count read from the stream, checked against what is left.
std::size_t ContagemLida(TFluxoMemoria& f, std::size_t pnBytesPorItem) {
  const auto inicio = f.Position();
  // Read as signed, so a count with the top bit set is refused rather than taken as a huge size.
  const auto n = static_cast<std::int32_t>(LeiaLE32(f));
  // Dividing the bytes left, instead of multiplying n, cannot overflow: with 10 bytes left and 2
  // per item, n = 6 exceeds 5 and throws.
  if (n < 0 || static_cast<std::size_t>(n) > f.Restante() / pnBytesPorItem) {
    // Rewinding past the count means a failed read leaves the position where it was, as ReadBuffer
    // does.
    f.Position(inicio);
    throw EStreamReadError();
  }
  return static_cast<std::size_t>(n);
}

Variante MatrizDe(const std::vector<std::uint8_t>& bytes) {
  // No bytes still give a byte-typed array, just of length 0.
  if (bytes.empty()) return Variante(MatrizVariante::Vetor(VT_UI1, 0));
  return Variante(MatrizVariante::Bytes(bytes));
}

const MatrizVariante& MatrizDeBytes(const Variante& pValor) {
  // A value held by reference is followed to its target before the type check.
  const Variante& v = pValor.Desreferencie();
  const VARTYPE esperado = VT_ARRAY | VT_UI1;
  if (!v.EhMatriz() || v.ComoMatriz().TipoElemento() != VT_UI1 || v.ComoMatriz().Dimensoes() != 1) {
    throw EVariantTypeCastError(v.Tipo(), esperado);
  }
  return v.ComoMatriz();
}

}  // namespace

void TOleVariantStream::WriteInteger(std::int32_t pnValor) { GraveLE32(*this, static_cast<std::uint32_t>(pnValor)); }
std::int32_t TOleVariantStream::ReadInteger() { return static_cast<std::int32_t>(LeiaLE32(*this)); }

void TOleVariantStream::WriteDouble(double pValor) { GraveDouble(*this, pValor); }
double TOleVariantStream::ReadDouble() { return LeiaDouble(*this); }

void TOleVariantStream::WriteDateTime(double pDiasDesde1899) { GraveDouble(*this, pDiasDesde1899); }
double TOleVariantStream::ReadDateTime() { return LeiaDouble(*this); }

void TOleVariantStream::WriteBoolean(bool pbValor) {
  const std::uint8_t b = pbValor ? 1 : 0;
  WriteBuffer(&b, 1);
}

bool TOleVariantStream::ReadBoolean() {
  std::uint8_t b;
  ReadBuffer(&b, 1);
  return b != 0;
}

void TOleVariantStream::WriteString(std::string_view psTexto) {
  const std::u16string w = Utf8ParaUtf16(psTexto);
  // Capped at the int32 maximum so the count passes the signed check on reading.
  if (w.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw Excecao("Texto grande demais para o fluxo");
  }
  // The count is in UTF-16 units, not UTF-8 bytes: "é" is 2 UTF-8 bytes but count 1, followed by 2
  // bytes.
  GraveLE32(*this, static_cast<std::uint32_t>(w.size()));
  std::vector<std::uint8_t> bytes;
  bytes.reserve(2 * w.size());
  for (char16_t c : w) {
    bytes.push_back(static_cast<std::uint8_t>(c));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  WriteBuffer(bytes.data(), bytes.size());
}

std::string TOleVariantStream::ReadString() {
  const std::size_t n = ContagemLida(*this, 2);
  std::vector<std::uint8_t> bytes(2 * n);
  ReadBuffer(bytes.data(), bytes.size());
  std::u16string w(n, u'\0');
  // Each unit is rebuilt low byte first, mirroring WriteString.
  for (std::size_t i = 0; i < n; ++i) w[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return Utf16ParaUtf8(w);
}

void TOleVariantStream::WriteOleVariant(const Variante& pValor) {
  const MatrizVariante& m = MatrizDeBytes(pValor);
  const auto& bytes = m.Memoria();
  GraveLE32(*this, static_cast<std::uint32_t>(bytes.size()));
  // An empty array still writes its count of 0, and no bytes follow.
  if (!bytes.empty()) WriteBuffer(bytes.data(), bytes.size());
}

Variante TOleVariantStream::ReadOleVariant() {
  const std::size_t m = ContagemLida(*this, 1);
  std::vector<std::uint8_t> bytes(m);
  ReadBuffer(bytes.data(), m);
  return MatrizDe(bytes);
}

Variante TOleVariantStream::AsOleVariant() {
  Position(0);
  Variante v = MatrizDe(Memory());
  // Leaving the position at the end means later writes append after the packed content.
  Position(Size());
  return v;
}

void TOleVariantStream::LoadFromOleVariant(const Variante& pValor) {
  const Variante& v = pValor.Desreferencie();
  // Empty or null leaves both content and position untouched.
  if (v.EhVazio() || v.EhNulo()) return;
  const MatrizVariante& m = MatrizDeBytes(v);
  Position(0);
  WriteBuffer(m.Memoria().data(), m.Memoria().size());
  Position(0);
}

}  // namespace vq
