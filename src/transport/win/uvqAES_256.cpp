// The block cipher and SHA-256 of the AES-256 routine on the system's BCrypt.
#include "transport/uvqAES_256.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cwchar>
#include <stdexcept>

namespace vq {

namespace {

bool Ok(NTSTATUS s) { return s >= 0; }

// An algorithm provider opened once for the process; the handles are safe to
// share between threads.
class Provedor {
 public:
  Provedor(const wchar_t* algoritmo, const wchar_t* modo) {
    if (!Ok(BCryptOpenAlgorithmProvider(&FHandle, algoritmo, nullptr, 0))) {
      FHandle = nullptr;
      return;
    }
    if (modo != nullptr &&
        !Ok(BCryptSetProperty(FHandle, BCRYPT_CHAINING_MODE,
                              reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(modo)),
                              static_cast<ULONG>((wcslen(modo) + 1) * sizeof(wchar_t)), 0))) {
      BCryptCloseAlgorithmProvider(FHandle, 0);
      FHandle = nullptr;
    }
  }
  ~Provedor() {
    if (FHandle != nullptr) BCryptCloseAlgorithmProvider(FHandle, 0);
  }
  Provedor(const Provedor&) = delete;
  Provedor& operator=(const Provedor&) = delete;
  BCRYPT_ALG_HANDLE Handle() const { return FHandle; }

 private:
  BCRYPT_ALG_HANDLE FHandle = nullptr;
};

BCRYPT_ALG_HANDLE ProvedorAES() {
  static Provedor provedor(BCRYPT_AES_ALGORITHM, BCRYPT_CHAIN_MODE_ECB);
  return provedor.Handle();
}

struct LiberaChave {
  void operator()(void* k) const { BCryptDestroyKey(static_cast<BCRYPT_KEY_HANDLE>(k)); }
};
struct LiberaHash {
  void operator()(void* h) const { BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(h)); }
};

}  // namespace

// ECB keeps no state between blocks: one key serves both directions.
struct TAES256::Contextos {
  std::unique_ptr<void, LiberaChave> chave;
};

std::array<unsigned char, 32> ResumoSHA256(const void* pDados, std::size_t pnTamanho) {
  static Provedor provedor(BCRYPT_SHA256_ALGORITHM, nullptr);
  std::array<unsigned char, 32> resumo{};
  BCRYPT_HASH_HANDLE h = nullptr;
  if (provedor.Handle() == nullptr || !Ok(BCryptCreateHash(provedor.Handle(), &h, nullptr, 0, nullptr, 0, 0)))
    throw std::runtime_error("SHA-256: falha ao preparar o resumo");
  std::unique_ptr<void, LiberaHash> dono(h);
  const auto* p = static_cast<const unsigned char*>(pDados);
  // ULONG lengths: big inputs go in slices.
  constexpr std::size_t kFatia = std::size_t{1} << 30;
  for (std::size_t feito = 0; feito < pnTamanho;) {
    const std::size_t trecho = std::min(pnTamanho - feito, kFatia);
    if (!Ok(BCryptHashData(h, const_cast<PUCHAR>(p + feito), static_cast<ULONG>(trecho), 0)))
      throw std::runtime_error("SHA-256: falha ao calcular o resumo");
    feito += trecho;
  }
  if (!Ok(BCryptFinishHash(h, resumo.data(), static_cast<ULONG>(resumo.size()), 0)))
    throw std::runtime_error("SHA-256: falha ao calcular o resumo");
  return resumo;
}

TAES256::TAES256(std::string_view psFraseUtf8)
    : FChave(DeriveChaveAES256(psFraseUtf8)),
      FpMascara(std::make_unique<TMascaraCauda>(GereMascaraCauda(psFraseUtf8))),
      FpContextos(std::make_unique<Contextos>()) {
  BCRYPT_KEY_HANDLE chave = nullptr;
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
  const auto n = static_cast<ULONG>(pnTamanho);
  ULONG saida = 0;
  // No padding flag: whole blocks only, as the caller hands them.
  const NTSTATUS s = pDirecao == TDirecaoAES::Cifrar
                         ? BCryptEncrypt(chave, in, n, nullptr, nullptr, 0, pOut, n, &saida, 0)
                         : BCryptDecrypt(chave, in, n, nullptr, nullptr, 0, pOut, n, &saida, 0);
  if (!Ok(s) || saida != n) throw std::runtime_error("AES-256: falha ao cifrar");
}

}  // namespace vq
