// The cipher of the encrypted socket and its process-wide instance.
#include "transport/uvqCryptoSocket.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <climits>
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "support/uvqUpdTexto.h"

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

std::mutex& TravaInstancia() {
  static std::mutex trava;
  return trava;
}

std::shared_ptr<TCryptoSocket>& Instancia() {
  static std::shared_ptr<TCryptoSocket> instancia;
  return instancia;
}

void ProcesseBloco(void* pBloco, std::size_t pnTamanhoBloco, bool pbCifrar) {
  constexpr std::size_t kInicio = 12;  // 8-byte header + first 4 payload bytes stay clear
  if (pBloco == nullptr || pnTamanhoBloco <= kInicio) return;
  const std::size_t regiao = pnTamanhoBloco - kInicio;
  if (regiao > static_cast<std::size_t>(INT_MAX)) {
    throw std::runtime_error("Bloco grande demais para a criptografia");
  }
  auto* p = static_cast<unsigned char*>(pBloco) + kInicio;
  int tamanho = static_cast<int>(regiao);
  auto cripto = CryptoSocket();
  if (pbCifrar) {
    cripto->Cypher(TAlgoritmoCriptografia::AES_256, p, tamanho, p, tamanho);
  } else {
    cripto->UnCypher(TAlgoritmoCriptografia::AES_256, p, tamanho, p, tamanho);
  }
}

}  // namespace

EFraseCriptografiaAusente::EFraseCriptografiaAusente()
    : std::runtime_error(
          "A frase do socket criptografado não está configurada: defina [Seguranca] "
          "FraseCriptografia no vqCFG.ini") {}

std::mutex& TravaCriptografia() {
  static std::mutex trava;
  return trava;
}

TCryptoSocket::TCryptoSocket(std::string_view psFraseUtf8)
    : FsPassword(Utf8ParaUtf16(psFraseUtf8)), FoAES(psFraseUtf8) {}

TCryptoSocket::~TCryptoSocket() = default;

void TCryptoSocket::Cypher(TAlgoritmoCriptografia pAlgoritmo, const void* pInput, int pnInputSize,
                           void* pOutput, int& pnOutputSize) {
  Execute(pAlgoritmo, true, pInput, pnInputSize, pOutput, pnOutputSize);
}

void TCryptoSocket::UnCypher(TAlgoritmoCriptografia pAlgoritmo, const void* pInput,
                             int pnInputSize, void* pOutput, int& pnOutputSize) {
  Execute(pAlgoritmo, false, pInput, pnInputSize, pOutput, pnOutputSize);
}

void TCryptoSocket::Execute(TAlgoritmoCriptografia pAlgoritmo, bool pbCifrar, const void* pInput,
                            int pnInputSize, void* pOutput, int& pnOutputSize) {
  std::lock_guard<std::mutex> trava(TravaCriptografia());
  if (pAlgoritmo == TAlgoritmoCriptografia::AES_256) {
    FoAES.Execute(pbCifrar ? TDirecaoAES::Cifrar : TDirecaoAES::Decifrar, pInput, pOutput,
                  pnInputSize);
    return;
  }
  // RC4 is its own inverse.
  ExecuteRC4(pInput, pnInputSize, pOutput);
  pnOutputSize = pnInputSize;
}

void TCryptoSocket::ExecuteRC4(const void* pInput, int pnInputSize, void* pOutput) {
  if (pInput == nullptr || pOutput == nullptr || pnInputSize <= 0) return;
  EVP_CIPHER* rc4 = CifraRC4();
  if (rc4 == nullptr) throw std::runtime_error("RC4 não está disponível nesta instalação");
  if (FsPassword.empty()) throw EFraseCriptografiaAusente();
  std::vector<unsigned char> chave;
  chave.reserve(FsPassword.size());
  for (char16_t c : FsPassword) chave.push_back(static_cast<unsigned char>(c & 0xFF));

  std::unique_ptr<EVP_CIPHER_CTX, LiberaCtx> ctx(EVP_CIPHER_CTX_new());
  int saida = 0;
  if (!ctx || EVP_CipherInit_ex(ctx.get(), rc4, nullptr, nullptr, nullptr, 1) != 1 ||
      EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(chave.size())) != 1 ||
      EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, chave.data(), nullptr, 1) != 1 ||
      EVP_CipherUpdate(ctx.get(), static_cast<unsigned char*>(pOutput), &saida,
                       static_cast<const unsigned char*>(pInput), pnInputSize) != 1) {
    throw std::runtime_error("RC4: falha ao cifrar");
  }
}

void DefinaFraseCriptografia(std::string_view psFraseUtf8) {
  std::shared_ptr<TCryptoSocket> nova;
  if (!psFraseUtf8.empty()) nova = std::make_shared<TCryptoSocket>(psFraseUtf8);
  std::lock_guard<std::mutex> trava(TravaInstancia());
  Instancia() = std::move(nova);
}

void LimpeFraseCriptografia() { DefinaFraseCriptografia({}); }

bool FraseCriptografiaDefinida() {
  std::lock_guard<std::mutex> trava(TravaInstancia());
  return Instancia() != nullptr;
}

std::shared_ptr<TCryptoSocket> CryptoSocket() {
  std::lock_guard<std::mutex> trava(TravaInstancia());
  if (!Instancia()) throw EFraseCriptografiaAusente();
  return Instancia();
}

void CifreBlocoDados(void* pBloco, std::size_t pnTamanhoBloco) {
  ProcesseBloco(pBloco, pnTamanhoBloco, true);
}

void DecifreBlocoDados(void* pBloco, std::size_t pnTamanhoBloco) {
  ProcesseBloco(pBloco, pnTamanhoBloco, false);
}

}  // namespace vq
