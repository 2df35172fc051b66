// RC4 of the encrypted socket on the system's BCrypt.
#include "transport/uvqCryptoSocket.h"

#include <windows.h>
#include <bcrypt.h>

namespace vq {

namespace {

bool Ok(NTSTATUS s) { return s >= 0; }

// The provider is opened once; null where the system has no RC4.
class ProvedorRC4 {
 public:
  ProvedorRC4() {
    if (!Ok(BCryptOpenAlgorithmProvider(&FHandle, BCRYPT_RC4_ALGORITHM, nullptr, 0))) FHandle = nullptr;
  }
  ~ProvedorRC4() {
    if (FHandle != nullptr) BCryptCloseAlgorithmProvider(FHandle, 0);
  }
  ProvedorRC4(const ProvedorRC4&) = delete;
  ProvedorRC4& operator=(const ProvedorRC4&) = delete;
  BCRYPT_ALG_HANDLE Handle() const { return FHandle; }

 private:
  BCRYPT_ALG_HANDLE FHandle = nullptr;
};

struct LiberaChave {
  void operator()(void* k) const { BCryptDestroyKey(static_cast<BCRYPT_KEY_HANDLE>(k)); }
};

}  // namespace

void TCryptoSocket::CifreRC4(const std::vector<unsigned char>& pChave, const void* pInput, int pnInputSize,
                             void* pOutput) {
  static ProvedorRC4 provedor;
  if (provedor.Handle() == nullptr) throw std::runtime_error("RC4 não está disponível nesta instalação");
  // A key object per call: the stream starts afresh every time.
  BCRYPT_KEY_HANDLE chave = nullptr;
  if (!Ok(BCryptGenerateSymmetricKey(provedor.Handle(), &chave, nullptr, 0, const_cast<PUCHAR>(pChave.data()),
                                     static_cast<ULONG>(pChave.size()), 0)))
    throw std::runtime_error("RC4: falha ao cifrar");
  std::unique_ptr<void, LiberaChave> dono(chave);
  ULONG saida = 0;
  const auto n = static_cast<ULONG>(pnInputSize);
  if (!Ok(BCryptEncrypt(chave, static_cast<PUCHAR>(const_cast<void*>(pInput)), n, nullptr, nullptr, 0,
                        static_cast<PUCHAR>(pOutput), n, &saida, 0)) ||
      saida != n)
    throw std::runtime_error("RC4: falha ao cifrar");
}

}  // namespace vq
