// Data blocks: the unit every transport carries. An 8-byte header (signature,
// payload size, little-endian) followed by a payload of encoded values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace vq {

inline constexpr std::int32_t kTamanhoCabecalhoBloco = 8;

// Signature: kind in bits 8..15, action in bits 0..7.
inline constexpr std::int32_t CallSig = 0xDA00;    // a request
inline constexpr std::int32_t ResultSig = 0xDB00;  // a reply
inline constexpr std::int32_t asError = 0x01;
inline constexpr std::int32_t asInvoke = 0x02;
inline constexpr std::int32_t asGetID = 0x03;
inline constexpr std::int32_t asCreateObject = 0x04;
inline constexpr std::int32_t asFreeObject = 0x05;
inline constexpr std::int32_t asGetServers = 0x10;     // list brokers
inline constexpr std::int32_t asGetAppServers = 0x12;  // list application servers
inline constexpr std::int32_t asMask = 0xFF;

// Whether the kind byte is 0xDA or 0xDB.
bool AssinaturaValida(std::int32_t pnAssinatura);
// Raises Excecao "Invalid data packet" unless the kind byte is valid.
void VerifiqueAssinatura(std::int32_t pnAssinatura);

class IDataBlock {
 public:
  virtual ~IDataBlock() = default;
  virtual std::int32_t HeaderSize() const = 0;
  // Stamps the payload size into bytes 4..7 and returns byte 0.
  virtual std::uint8_t* Buffer() = 0;
  virtual std::int32_t PayloadSize() const = 0;
  // Buffer length := n + 8 (positions unchanged); n must not be negative.
  virtual void SetPayloadSize(std::int32_t n) = 0;
  // Stamps the payload size and returns the whole block (header and payload).
  virtual std::span<const std::uint8_t> AsStream() = 0;
  virtual std::int32_t Signature() const = 0;
  virtual void SetSignature(std::int32_t v) = 0;
  // Keeps the 8 header bytes (the signature stays); both positions to 8.
  virtual void Clear() = 0;
  // Writes at the write position (growing the buffer); returns count.
  virtual std::int32_t Write(const void* pSrc, std::int32_t pnCount) = 0;
  // Writes at the write position through preencha, which is given room for
  // pnMaximo bytes and returns how many of them it filled; returns that count.
  // Lets a value be encoded straight into the block, without a copy between.
  virtual std::int32_t WriteCom(std::int32_t pnMaximo, const std::function<std::int32_t(std::uint8_t*)>& preencha) = 0;
  // Reads up to count bytes at the read position; returns the count read
  // (never past the end of the block).
  virtual std::int32_t Read(void* pDst, std::int32_t pnCount) = 0;
  // Bytes left between the read position and the end of the block.
  virtual std::int32_t Restante() const = 0;
  // Hands the buffer over to the caller; the block is left with an empty header.
  virtual std::vector<std::uint8_t> DetachStream() = 0;
  // Loads a received buffer: raises "Invalid data packet" when it is shorter
  // than 8 bytes, its kind byte is bad or (with checkLength) its length is
  // not the declared size + 8. Returns the declared payload size.
  virtual std::int32_t LoadFromBuffer(const void* pData, std::int32_t pnLength,
                                      bool pbCheckLength) = 0;
};

using PDataBlock = std::shared_ptr<IDataBlock>;

class TDataBlock final : public IDataBlock {
 public:
  TDataBlock();
  static PDataBlock Crie() { return std::make_shared<TDataBlock>(); }

  std::int32_t HeaderSize() const override { return kTamanhoCabecalhoBloco; }
  std::uint8_t* Buffer() override;
  std::int32_t PayloadSize() const override;
  void SetPayloadSize(std::int32_t n) override;
  std::span<const std::uint8_t> AsStream() override;
  std::int32_t Signature() const override;
  void SetSignature(std::int32_t v) override;
  void Clear() override;
  std::int32_t Write(const void* pSrc, std::int32_t pnCount) override;
  std::int32_t WriteCom(std::int32_t pnMaximo, const std::function<std::int32_t(std::uint8_t*)>& preencha) override;
  std::int32_t Read(void* pDst, std::int32_t pnCount) override;
  std::int32_t Restante() const override;
  std::vector<std::uint8_t> DetachStream() override;
  std::int32_t LoadFromBuffer(const void* pData, std::int32_t pnLength, bool pbCheckLength) override;

  std::int32_t ReadPos() const { return FReadPos; }
  std::int32_t WritePos() const { return FWritePos; }
  // Bytes the buffer holds (header included), used or not.
  std::size_t Capacidade() const { return FStream.capacity(); }
  // Makes room for exactly this many bytes (header included), so that a
  // receiver that grows in its own steps holds no more than it asked for.
  void Reserve(std::size_t pnBytes) { FStream.reserve(pnBytes); }

 private:
  void CarimbeTamanho();

  std::vector<std::uint8_t> FStream;
  std::int32_t FReadPos = kTamanhoCabecalhoBloco;
  std::int32_t FWritePos = kTamanhoCabecalhoBloco;
};

// What the interpreter hands finished blocks to: a connection.
class ISendDataBlock {
 public:
  virtual ~ISendDataBlock() = default;
  // Sends the block; with pbWaitForResult returns the reply block, otherwise
  // nothing or whatever the transport had at once.
  virtual PDataBlock Send(const PDataBlock& pBloco, bool pbWaitForResult) = 0;
};

}  // namespace vq
