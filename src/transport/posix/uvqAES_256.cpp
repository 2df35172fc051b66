// The block cipher and SHA-256 of the AES-256 routine on OpenSSL's EVP.
#include "transport/uvqAES_256.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <stdexcept>

#include "platform/platform.h"

namespace vq {

namespace {

// Called before any EVP or SHA256 use; once the load succeeds, the static local keeps it from
// running again.
void AbraCripto() {
  // A failure to open the library throws, and the next call tries again.
  [[maybe_unused]] static const bool aberta = (plat::GarantaBibliotecas(plat::kBibliotecasCriptografia), true);
}

// Deleter for CtxPtr, so a context is freed when TAES256 goes away or when CrieContexto throws
// after creating it.
struct LiberaCtx {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, LiberaCtx>;

// ECB with padding off: the context turns whole 16-byte blocks into the same number of bytes and
// adds nothing at the end.
CtxPtr CrieContexto(const TChaveAES256& chave, bool cifrar) {
  AbraCripto();
  CtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, chave.data(), nullptr,
                                cifrar ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    throw std::runtime_error("AES-256: falha ao preparar a cifra");
  }
  return ctx;
}

}  // namespace

// One context per direction, made once and used for every CifreBlocos call; ECB carries no
// chaining from one call to the next.
struct TAES256::Contextos {
  CtxPtr cifrar;
  CtxPtr decifrar;
};

std::array<unsigned char, 32> ResumoSHA256(const void* pDados, std::size_t pnTamanho) {
  AbraCripto();
  std::array<unsigned char, 32> resumo{};
  SHA256(static_cast<const unsigned char*>(pDados), pnTamanho, resumo.data());
  return resumo;
}

TAES256::TAES256(std::string_view psFraseUtf8)
    : FChave(DeriveChaveAES256(psFraseUtf8)),
      FpMascara(std::make_unique<TMascaraCauda>(GereMascaraCauda(psFraseUtf8))),
      FpContextos(std::make_unique<Contextos>()) {
  // The constructor body runs after FChave is set in the initializer list, so both contexts get
  // the derived key.
  FpContextos->cifrar = CrieContexto(FChave, true);
  FpContextos->decifrar = CrieContexto(FChave, false);
}

TAES256::~TAES256() = default;

void TAES256::CifreBlocos(TDirecaoAES pDirecao, const unsigned char* pIn, unsigned char* pOut,
                          std::size_t pnTamanho) {
  EVP_CIPHER_CTX* ctx =
      pDirecao == TDirecaoAES::Cifrar ? FpContextos->cifrar.get() : FpContextos->decifrar.get();
  int saida = 0;
  // A length that is not a multiple of 16 leaves bytes held in the context, saida comes out short,
  // and the call throws.
  if (EVP_CipherUpdate(ctx, pOut, &saida, pIn, static_cast<int>(pnTamanho)) != 1 ||
      static_cast<std::size_t>(saida) != pnTamanho) {
    throw std::runtime_error("AES-256: falha ao cifrar");
  }
}

}  // namespace vq
