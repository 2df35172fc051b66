// RC4 of the encrypted socket on the system's BCrypt.
#include "transport/uvqCryptoSocket.h"

#include "support/win/uvqBCrypt.h"

namespace vq {

using bcrypt::Ok;

void TCryptoSocket::CifreRC4(const std::vector<unsigned char>& pChave, const void* pInput, int pnInputSize,
                             void* pOutput) {
  // Opened once; null where the system has no RC4.
  static bcrypt::Provedor provedor(BCRYPT_RC4_ALGORITHM);
  if (provedor.Handle() == nullptr) throw std::runtime_error("RC4 não está disponível nesta instalação");
  // A key object per call: the stream starts afresh every time.
  BCRYPT_KEY_HANDLE chave = nullptr;
  if (!Ok(BCryptGenerateSymmetricKey(provedor.Handle(), &chave, nullptr, 0, const_cast<PUCHAR>(pChave.data()),
                                     static_cast<ULONG>(pChave.size()), 0)))
    throw std::runtime_error("RC4: falha ao cifrar");
  bcrypt::Chave dono(chave);
  ULONG saida = 0;
  const auto n = static_cast<ULONG>(pnInputSize);
  if (!Ok(BCryptEncrypt(chave, static_cast<PUCHAR>(const_cast<void*>(pInput)), n, nullptr, nullptr, 0,
                        static_cast<PUCHAR>(pOutput), n, &saida, 0)) ||
      saida != n)
    throw std::runtime_error("RC4: falha ao cifrar");
}

}  // namespace vq
