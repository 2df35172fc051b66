// AES-256 routine of the encrypted socket: key and mask derivation and the
// split into whole blocks and a masked tail. The block cipher and SHA-256 come
// from the system's cryptographic service (posix/ or win/).
#include "transport/uvqAES_256.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "support/uvqUpdTexto.h"

namespace vq {

std::vector<unsigned char> BufferChaveAES256(std::u16string_view psFrase) {
  const std::size_t l = psFrase.size();
  // Only the first L bytes of the UTF-16LE form take part (L bytes, not 2L).
  std::vector<unsigned char> utf16le;
  utf16le.reserve(l + 1);
  for (std::size_t i = 0; utf16le.size() < l; ++i) {
    utf16le.push_back(static_cast<unsigned char>(psFrase[i] & 0xFF));
    utf16le.push_back(static_cast<unsigned char>(psFrase[i] >> 8));
  }
  utf16le.resize(l);
  if (l >= 256) return utf16le;
  std::vector<unsigned char> buffer(256, static_cast<unsigned char>(l));
  std::copy(utf16le.begin(), utf16le.end(), buffer.begin());
  return buffer;
}

TChaveAES256 DeriveChaveAES256(std::string_view psFraseUtf8) {
  const auto buffer = BufferChaveAES256(Utf8ParaUtf16(psFraseUtf8));
  return ResumoSHA256(buffer.data(), buffer.size());
}

TMascaraCauda GereMascaraCauda(std::string_view psFraseUtf8) {
  constexpr std::size_t kResumo = 32;
  TMascaraCauda mascara{};
  std::vector<unsigned char> entrada(psFraseUtf8.begin(), psFraseUtf8.end());
  const std::size_t base = entrada.size();
  entrada.resize(base + 4);
  for (std::uint32_t i = 0; i < kTamanhoMascaraCauda / kResumo; ++i) {
    entrada[base] = static_cast<unsigned char>(i);
    entrada[base + 1] = static_cast<unsigned char>(i >> 8);
    entrada[base + 2] = static_cast<unsigned char>(i >> 16);
    entrada[base + 3] = static_cast<unsigned char>(i >> 24);
    const auto resumo = ResumoSHA256(entrada.data(), entrada.size());
    std::copy(resumo.begin(), resumo.end(), mascara.begin() + i * kResumo);
  }
  return mascara;
}

void ApliqueMascaraCauda(const TMascaraCauda& pMascara, unsigned char* pDados, std::size_t pnTamanho,
                         std::size_t pnInicio) {
  std::size_t k = pnInicio % kTamanhoMascaraCauda;
  std::size_t feito = 0;
  while (feito < pnTamanho) {
    // Eight bytes at a time while the mask does not wrap.
    const std::size_t trecho = std::min(pnTamanho - feito, kTamanhoMascaraCauda - k);
    std::size_t i = 0;
    for (; i + 8 <= trecho; i += 8) {
      std::uint64_t d, m;
      std::memcpy(&d, pDados + feito + i, 8);
      std::memcpy(&m, pMascara.data() + k + i, 8);
      d ^= m;
      std::memcpy(pDados + feito + i, &d, 8);
    }
    for (; i < trecho; ++i) pDados[feito + i] ^= pMascara[k + i];
    feito += trecho;
    k = 0;
  }
}

void TAES256::Execute(TDirecaoAES pDirecao, const void* pIn, void* pOut, long long pnTamanho) {
  if (pIn == nullptr || pOut == nullptr || pnTamanho <= 0) return;
  const auto* in = static_cast<const unsigned char*>(pIn);
  auto* out = static_cast<unsigned char*>(pOut);
  const auto n = static_cast<std::size_t>(pnTamanho);
  const std::size_t inteiros = n / 16 * 16;

  // Electronic codebook over whole blocks only, so the cipher never holds a
  // partial block between calls. Large regions go in slices that fit an int.
  constexpr std::size_t kFatia = std::size_t{1} << 30;
  for (std::size_t feito = 0; feito < inteiros;) {
    const std::size_t trecho = std::min(inteiros - feito, kFatia);
    CifreBlocos(pDirecao, in + feito, out + feito, trecho);
    feito += trecho;
  }

  const std::size_t cauda = n - inteiros;
  if (cauda > 0) {
    if (out != in) std::memmove(out + inteiros, in + inteiros, cauda);
    ApliqueMascaraCauda(*FpMascara, out + inteiros, cauda, inteiros);
  }
}

}  // namespace vq
