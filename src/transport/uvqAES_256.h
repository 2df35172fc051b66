// AES-256 routine of the encrypted socket: whole 16-byte blocks through the
// block cipher in electronic-codebook use, the trailing bytes through a mask
// table; key and mask are derived from the pass phrase.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vq {

enum class TDirecaoAES { Cifrar, Decifrar };

using TChaveAES256 = std::array<unsigned char, 32>;

inline constexpr std::size_t kTamanhoMascaraCauda = 8192;
using TMascaraCauda = std::array<unsigned char, kTamanhoMascaraCauda>;

// The bytes hashed into the key. With L = the phrase's length in UTF-16 code
// units: L >= 256 gives the first L bytes of its UTF-16LE form; otherwise 256
// bytes of value L with the first L bytes of the UTF-16LE form over the start.
std::vector<unsigned char> BufferChaveAES256(std::u16string_view psFrase);
// SHA-256 of n bytes (the system's cryptographic service).
std::array<unsigned char, 32> ResumoSHA256(const void* pDados, std::size_t pnTamanho);
// SHA-256 of that buffer (the phrase given in UTF-8).
TChaveAES256 DeriveChaveAES256(std::string_view psFraseUtf8);
// SHA-256 of the phrase's UTF-8 bytes followed by a little-endian 32-bit
// counter 0..255; the 256 digests one after the other.
TMascaraCauda GereMascaraCauda(std::string_view psFraseUtf8);

// XORs n bytes with the mask, byte k taking M[(inicio + k) mod 8192].
void ApliqueMascaraCauda(const TMascaraCauda& pMascara, unsigned char* pDados, std::size_t pnTamanho,
                         std::size_t pnInicio);

// One key, its two cipher contexts and the mask. Not thread-safe: the
// encrypted socket serialises all use through its process-wide lock.
class TAES256 {
 public:
  explicit TAES256(std::string_view psFraseUtf8);
  ~TAES256();
  TAES256(const TAES256&) = delete;
  TAES256& operator=(const TAES256&) = delete;

  // n bytes from pIn to pOut (the same memory is fine): the n/16 whole blocks
  // each through AES on its own, the remaining n mod 16 bytes XORed with the
  // mask from offset 16*(n/16). Nothing happens when a pointer is null or n is
  // negative. Throws std::runtime_error when the cipher library fails.
  void Execute(TDirecaoAES pDirecao, const void* pIn, void* pOut, long long pnTamanho);

  const TChaveAES256& Chave() const { return FChave; }
  const TMascaraCauda& Mascara() const { return *FpMascara; }

 private:
  // The system's cipher objects, one per direction.
  struct Contextos;
  // n (a multiple of 16) bytes through the block cipher, block by block.
  void CifreBlocos(TDirecaoAES pDirecao, const unsigned char* pIn, unsigned char* pOut, std::size_t pnTamanho);

  TChaveAES256 FChave{};
  std::unique_ptr<TMascaraCauda> FpMascara;
  std::unique_ptr<Contextos> FpContextos;
};

}  // namespace vq
