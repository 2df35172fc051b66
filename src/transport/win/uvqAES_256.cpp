// The block cipher and SHA-256 of the AES-256 routine on the system's BCrypt.
#include "transport/uvqAES_256.h"

#include <algorithm>
#include <stdexcept>

#include "support/win/uvqBCrypt.h"

namespace vq {

namespace {

using bcrypt::LiberaChave;
using bcrypt::LiberaHash;
using bcrypt::Ok;

// Opened once for the process in ECB mode; a null handle means opening failed, which the
// constructor turns into an exception.
BCRYPT_ALG_HANDLE ProvedorAES() {
  static bcrypt::Provedor provedor(BCRYPT_AES_ALGORITHM, BCRYPT_CHAIN_MODE_ECB);
  return provedor.Handle();
}

}  // namespace

// ECB keeps no state between blocks: one key serves both directions.
struct TAES256::Contextos {
  // The key handle is released by LiberaChave when the TAES256 that owns these contexts is
  // destroyed.
  std::unique_ptr<void, LiberaChave> chave;
};

std::array<unsigned char, 32> ResumoSHA256(const void* pDados, std::size_t pnTamanho) {
  static bcrypt::Provedor provedor(BCRYPT_SHA256_ALGORITHM, nullptr);
  std::array<unsigned char, 32> resumo{};
  BCRYPT_HASH_HANDLE h = nullptr;
  if (provedor.Handle() == nullptr || !Ok(BCryptCreateHash(provedor.Handle(), &h, nullptr, 0, nullptr, 0, 0)))
    throw std::runtime_error("SHA-256: falha ao preparar o resumo");
  // Owning the hash handle frees it on every path out, the throwing ones included.
  std::unique_ptr<void, LiberaHash> dono(h);
  const auto* p = static_cast<const unsigned char*>(pDados);
  // ULONG lengths: big inputs go in slices.
  constexpr std::size_t kFatia = std::size_t{1} << 30;
  // Each BCryptHashData call takes a ULONG length, so input is fed in 1 GiB slices: a 3 GiB input
  // takes three calls, an empty one none.
  for (std::size_t feito = 0; feito < pnTamanho;) {
    const std::size_t trecho = std::min(pnTamanho - feito, kFatia);
    if (!Ok(BCryptHashData(h, const_cast<PUCHAR>(p + feito), static_cast<ULONG>(trecho), 0)))
      throw std::runtime_error("SHA-256: falha ao calcular o resumo");
    feito += trecho;
  }
  // Finishing writes the 32-byte digest; the handle is then released by its owner.
  if (!Ok(BCryptFinishHash(h, resumo.data(), static_cast<ULONG>(resumo.size()), 0)))
    throw std::runtime_error("SHA-256: falha ao calcular o resumo");
  return resumo;
}

TAES256::TAES256(std::string_view psFraseUtf8)
    : FChave(DeriveChaveAES256(psFraseUtf8)),
      FpMascara(std::make_unique<TMascaraCauda>(GereMascaraCauda(psFraseUtf8))),
      FpContextos(std::make_unique<Contextos>()) {
  BCRYPT_KEY_HANDLE chave = nullptr;
  // Both a provider that failed to open and a key that cannot be built from the derived 32 bytes
  // throw here.
  if (ProvedorAES() == nullptr ||
      !Ok(BCryptGenerateSymmetricKey(ProvedorAES(), &chave, nullptr, 0, FChave.data(),
                                     static_cast<ULONG>(FChave.size()), 0)))
    throw std::runtime_error("AES-256: falha ao preparar a cifra");
  FpContextos->chave.reset(chave);
}

TAES256::~TAES256() = default;

void TAES256::CifreBlocos(TDirecaoAES pDirecao, const unsigned char* pIn, unsigned char* pOut,
                          std::size_t pnTamanho) {
  auto* chave = static_cast<BCRYPT_KEY_HANDLE>(FpContextos->chave.get());
  auto* in = const_cast<PUCHAR>(pIn);
  // The caller hands whole blocks; without a padding flag BCrypt does not pad, so input and output
  // lengths must match.
  const auto n = static_cast<ULONG>(pnTamanho);
  ULONG saida = 0;
  // No padding flag: whole blocks only, as the caller hands them.
  const NTSTATUS s = pDirecao == TDirecaoAES::Cifrar
                         ? BCryptEncrypt(chave, in, n, nullptr, nullptr, 0, pOut, n, &saida, 0)
                         : BCryptDecrypt(chave, in, n, nullptr, nullptr, 0, pOut, n, &saida, 0);
  // A short output counts as failure, like a failed status.
  if (!Ok(s) || saida != n) throw std::runtime_error("AES-256: falha ao cifrar");
}

}  // namespace vq
