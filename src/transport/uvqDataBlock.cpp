// Data blocks: header, payload and the reading and writing positions.
#include "transport/uvqDataBlock.h"

#include <algorithm>
#include <cstring>

#include "support/uvqUpdException.h"

namespace vq {

// Only the kind byte (bits 8..15) is tested; the action byte and the upper 16 bits are ignored.
// Example: 0x0001DA02 & 0xFF00 is 0xDA00, so it passes.
bool AssinaturaValida(std::int32_t pnAssinatura) {
  const std::int32_t tipo = pnAssinatura & 0xFF00;
  return tipo == CallSig || tipo == ResultSig;
}

void VerifiqueAssinatura(std::int32_t pnAssinatura) {
  if (!AssinaturaValida(pnAssinatura)) throw Excecao("Invalid data packet");
}

// Starts as 8 zero header bytes (signature 0, size field 0), with both positions at 8.
TDataBlock::TDataBlock() : FStream(kTamanhoCabecalhoBloco, 0) {
  // Most requests and replies fit: no regrowth while values are written.
  FStream.reserve(128);
}

// The size field is refreshed only when the bytes are exposed (Buffer, AsStream, DetachStream);
// between those calls bytes 4..7 may be stale. It is copied in host byte order.
void TDataBlock::CarimbeTamanho() {
  const std::int32_t n = PayloadSize();
  std::memcpy(FStream.data() + 4, &n, 4);
}

std::uint8_t* TDataBlock::Buffer() {
  CarimbeTamanho();
  return FStream.data();
}

std::int32_t TDataBlock::PayloadSize() const {
  // Counts every byte past the header, written or not. After SetPayloadSize(100) with nothing
  // written, this is 100.
  return static_cast<std::int32_t>(FStream.size()) - kTamanhoCabecalhoBloco;
}

void TDataBlock::SetPayloadSize(std::int32_t n) {
  if (n < 0) throw Excecao("Invalid data packet");
  // Growing zero-fills and shrinking truncates. The read and write positions are not clamped, so a
  // read position past the new end just makes Restante return 0.
  FStream.resize(static_cast<std::size_t>(n) + kTamanhoCabecalhoBloco);
}

std::span<const std::uint8_t> TDataBlock::AsStream() {
  CarimbeTamanho();
  return std::span<const std::uint8_t>(FStream.data(), FStream.size());
}

std::int32_t TDataBlock::Signature() const {
  std::int32_t v;
  std::memcpy(&v, FStream.data(), 4);
  return v;
}

void TDataBlock::SetSignature(std::int32_t v) { std::memcpy(FStream.data(), &v, 4); }

void TDataBlock::Clear() {
  FStream.resize(kTamanhoCabecalhoBloco);
  FReadPos = kTamanhoCabecalhoBloco;
  FWritePos = kTamanhoCabecalhoBloco;
}

std::int32_t TDataBlock::Write(const void* pSrc, std::int32_t pnCount) {
  if (pnCount <= 0) return 0;
  // Summed in size_t so that FWritePos + pnCount cannot overflow int32 before the check.
  const std::size_t fim = static_cast<std::size_t>(FWritePos) + static_cast<std::size_t>(pnCount);
  if (fim > static_cast<std::size_t>(INT32_MAX)) throw Excecao("Data block too large");
  const auto* p = static_cast<const std::uint8_t*>(pSrc);
  if (static_cast<std::size_t>(FWritePos) == FStream.size()) {
    // Appending: the bytes are copied once, without clearing the room first.
    FStream.insert(FStream.end(), p, p + pnCount);
  } else {
    // A write inside the buffer overwrites bytes and grows the buffer only past its end. Example:
    // write position 10 on a 12-byte buffer with 5 bytes makes the buffer 15 bytes.
    if (fim > FStream.size()) FStream.resize(fim);
    std::memcpy(FStream.data() + FWritePos, p, static_cast<std::size_t>(pnCount));
  }
  FWritePos = static_cast<std::int32_t>(fim);
  return pnCount;
}

std::int32_t TDataBlock::WriteCom(std::int32_t pnMaximo, const std::function<std::int32_t(std::uint8_t*)>& preencha) {
  if (pnMaximo <= 0) return 0;
  const std::size_t antes = FStream.size();
  const std::size_t fim = static_cast<std::size_t>(FWritePos) + static_cast<std::size_t>(pnMaximo);
  if (fim > static_cast<std::size_t>(INT32_MAX)) throw Excecao("Data block too large");
  // Zero-filled room is made before the callback runs. The pointer it gets stays valid because
  // nothing else resizes FStream during the call.
  if (fim > antes) FStream.resize(fim);
  std::int32_t n = -1;
  try {
    n = preencha(FStream.data() + FWritePos);
  } catch (...) {
    // On an exception or a bad count the length goes back to what it was and FWritePos does not
    // move. Bytes the callback wrote inside the old length stay as written.
    FStream.resize(antes);
    throw;
  }
  if (n < 0 || n > pnMaximo) {
    FStream.resize(antes);
    throw Excecao("Data block write out of bounds");
  }
  FWritePos += n;
  // Room taken and not filled is given back.
  if (fim > antes) FStream.resize(std::max(antes, static_cast<std::size_t>(FWritePos)));
  return n;
}

std::int32_t TDataBlock::Read(void* pDst, std::int32_t pnCount) {
  // Negative counts read nothing, and a short block returns fewer bytes than asked. Callers such
  // as LeiaInt32 compare the count returned.
  const std::int32_t n = std::clamp<std::int32_t>(pnCount, 0, Restante());
  if (n > 0) std::memcpy(pDst, FStream.data() + FReadPos, static_cast<std::size_t>(n));
  FReadPos += n;
  return n;
}

std::int32_t TDataBlock::Restante() const {
  const std::int32_t total = static_cast<std::int32_t>(FStream.size());
  // The read position can lie past the end after a shrink; then 0 is returned.
  return FReadPos < total ? total - FReadPos : 0;
}

std::vector<std::uint8_t> TDataBlock::DetachStream() {
  CarimbeTamanho();
  // After the move, a fresh zero header is assigned, so the signature is gone too and the earlier
  // reserve of 128 is not restored.
  std::vector<std::uint8_t> r = std::move(FStream);
  FStream.assign(kTamanhoCabecalhoBloco, 0);
  FReadPos = kTamanhoCabecalhoBloco;
  FWritePos = kTamanhoCabecalhoBloco;
  return r;
}

std::int32_t TDataBlock::LoadFromBuffer(const void* pData, std::int32_t pnLength, bool pbCheckLength) {
  if (pData == nullptr || pnLength < kTamanhoCabecalhoBloco) throw Excecao("Invalid data packet");
  const auto* p = static_cast<const std::uint8_t*>(pData);
  std::int32_t assinatura;
  std::int32_t declarado;
  std::memcpy(&assinatura, p, 4);
  std::memcpy(&declarado, p + 4, 4);
  VerifiqueAssinatura(assinatura);
  // The read position is not reset here; it is 8 only if the block was fresh or cleared.
  SetSignature(assinatura);
  const std::int32_t recebido = pnLength - kTamanhoCabecalhoBloco;
  // With the check off, a mismatch is accepted and the block holds the bytes that actually
  // arrived. The declared size is still returned for the caller to compare.
  if (pbCheckLength && declarado != recebido) throw Excecao("Invalid data packet");
  SetPayloadSize(recebido);
  if (recebido > 0) std::memcpy(FStream.data() + kTamanhoCabecalhoBloco, p + kTamanhoCabecalhoBloco, static_cast<std::size_t>(recebido));
  return declarado;
}

}  // namespace vq
