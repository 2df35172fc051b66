// RC4 of the encrypted socket on OpenSSL's legacy provider.
#include "transport/uvqCryptoSocket.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include "platform/platform.h"

namespace vq {

namespace {

// RC4 lives in OpenSSL's legacy provider; it is loaded into a library context
// of our own so the rest of the process keeps the default algorithms only.
struct ProvedorRC4 {
  OSSL_LIB_CTX* lib = nullptr;
  OSSL_PROVIDER* legado = nullptr;
  EVP_CIPHER* rc4 = nullptr;

  ProvedorRC4() {
    plat::GarantaBibliotecas(plat::kBibliotecasCriptografia);
    lib = OSSL_LIB_CTX_new();
    if (lib != nullptr) legado = OSSL_PROVIDER_load(lib, "legacy");
    if (legado != nullptr) rc4 = EVP_CIPHER_fetch(lib, "RC4", nullptr);
  }
  ~ProvedorRC4() {
    EVP_CIPHER_free(rc4);
    if (legado != nullptr) OSSL_PROVIDER_unload(legado);
    OSSL_LIB_CTX_free(lib);
  }
};

EVP_CIPHER* CifraRC4() {
  static ProvedorRC4 provedor;
  return provedor.rc4;
}

struct LiberaCtx {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

}  // namespace

void TCryptoSocket::CifreRC4(const std::vector<unsigned char>& pChave, const void* pInput, int pnInputSize,
                             void* pOutput) {
  EVP_CIPHER* rc4 = CifraRC4();
  if (rc4 == nullptr) throw std::runtime_error("RC4 não está disponível nesta instalação");
  std::unique_ptr<EVP_CIPHER_CTX, LiberaCtx> ctx(EVP_CIPHER_CTX_new());
  int saida = 0;
  if (!ctx || EVP_CipherInit_ex(ctx.get(), rc4, nullptr, nullptr, nullptr, 1) != 1 ||
      EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(pChave.size())) != 1 ||
      EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, pChave.data(), nullptr, 1) != 1 ||
      EVP_CipherUpdate(ctx.get(), static_cast<unsigned char*>(pOutput), &saida,
                       static_cast<const unsigned char*>(pInput), pnInputSize) != 1) {
    throw std::runtime_error("RC4: falha ao cifrar");
  }
}

}  // namespace vq
