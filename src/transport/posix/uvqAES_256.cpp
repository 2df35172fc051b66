// AES-256 routine of the encrypted socket (OpenSSL EVP for the block cipher
// and SHA-256).
#include "transport/uvqAES_256.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/platform.h"
#include "support/uvqUpdTexto.h"

namespace vq {

namespace {

struct LiberaCtx {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, LiberaCtx>;

CtxPtr CrieContexto(const TChaveAES256& chave, bool cifrar) {
  // A failure to open the library throws, and the next call tries again.
  [[maybe_unused]] static const bool aberta = (plat::GarantaBibliotecas(plat::kBibliotecasCriptografia), true);
  CtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, chave.data(), nullptr,
                                cifrar ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    throw std::runtime_error("AES-256: falha ao preparar a cifra");
  }
  return ctx;
}

}  // namespace

struct TAES256::Contextos {
  CtxPtr cifrar;
  CtxPtr decifrar;
};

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
  TChaveAES256 chave{};
  SHA256(buffer.data(), buffer.size(), chave.data());
  return chave;
}

TMascaraCauda GereMascaraCauda(std::string_view psFraseUtf8) {
  TMascaraCauda mascara{};
  std::vector<unsigned char> entrada(psFraseUtf8.begin(), psFraseUtf8.end());
  const std::size_t base = entrada.size();
  entrada.resize(base + 4);
  for (std::uint32_t i = 0; i < kTamanhoMascaraCauda / SHA256_DIGEST_LENGTH; ++i) {
    entrada[base] = static_cast<unsigned char>(i);
    entrada[base + 1] = static_cast<unsigned char>(i >> 8);
    entrada[base + 2] = static_cast<unsigned char>(i >> 16);
    entrada[base + 3] = static_cast<unsigned char>(i >> 24);
    SHA256(entrada.data(), entrada.size(), mascara.data() + i * SHA256_DIGEST_LENGTH);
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

TAES256::TAES256(std::string_view psFraseUtf8)
    : FChave(DeriveChaveAES256(psFraseUtf8)),
      FpMascara(std::make_unique<TMascaraCauda>(GereMascaraCauda(psFraseUtf8))),
      FpContextos(std::make_unique<Contextos>()) {
  FpContextos->cifrar = CrieContexto(FChave, true);
  FpContextos->decifrar = CrieContexto(FChave, false);
}

TAES256::~TAES256() = default;

void TAES256::Execute(TDirecaoAES pDirecao, const void* pIn, void* pOut, long long pnTamanho) {
  if (pIn == nullptr || pOut == nullptr || pnTamanho <= 0) return;
  const auto* in = static_cast<const unsigned char*>(pIn);
  auto* out = static_cast<unsigned char*>(pOut);
  const auto n = static_cast<std::size_t>(pnTamanho);
  const std::size_t inteiros = n / 16 * 16;

  EVP_CIPHER_CTX* ctx =
      pDirecao == TDirecaoAES::Cifrar ? FpContextos->cifrar.get() : FpContextos->decifrar.get();
  // Electronic codebook over whole blocks only, so the context never holds a
  // partial block between calls. Large regions go in slices that fit an int.
  constexpr std::size_t kFatia = std::size_t{1} << 30;
  for (std::size_t feito = 0; feito < inteiros;) {
    const std::size_t trecho = std::min(inteiros - feito, kFatia);
    int saida = 0;
    if (EVP_CipherUpdate(ctx, out + feito, &saida, in + feito, static_cast<int>(trecho)) != 1 ||
        static_cast<std::size_t>(saida) != trecho) {
      throw std::runtime_error("AES-256: falha ao cifrar");
    }
    feito += trecho;
  }

  const std::size_t cauda = n - inteiros;
  if (cauda > 0) {
    if (out != in) std::memmove(out + inteiros, in + inteiros, cauda);
    ApliqueMascaraCauda(*FpMascara, out + inteiros, cauda, inteiros);
  }
}

}  // namespace vq
