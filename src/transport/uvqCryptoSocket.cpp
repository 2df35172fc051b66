// The cipher of the encrypted socket and its process-wide instance; RC4
// itself comes from the system's cryptographic service (posix/ or win/).
#include "transport/uvqCryptoSocket.h"

#include <climits>
#include <cstring>
#include <vector>

#include "support/uvqUpdTexto.h"

namespace vq {

namespace {

// Guards only the slot that Instancia returns. The cipher work itself is serialised by
// TravaCriptografia, a separate lock, so replacing the instance does not wait for a running Cypher
// or UnCypher.
std::mutex& TravaInstancia() {
  static std::mutex trava;
  return trava;
}

// Null means no pass phrase is set. A function-local static is built on first use, whichever
// function reaches it first.
std::shared_ptr<TCryptoSocket>& Instancia() {
  static std::shared_ptr<TCryptoSocket> instancia;
  return instancia;
}

// Works in place, with input and output at the same pointer. Example: a 20-byte block has offsets
// 12..19 (8 bytes) processed, and a block of 12 bytes or fewer is returned untouched. The INT_MAX
// check exists because the cipher methods take int sizes.
void ProcesseBloco(void* pBloco, std::size_t pnTamanhoBloco, bool pbCifrar) {
  constexpr std::size_t kInicio = 12;  // 8-byte header + first 4 payload bytes stay clear
  if (pBloco == nullptr || pnTamanhoBloco <= kInicio) return;
  const std::size_t regiao = pnTamanhoBloco - kInicio;
  if (regiao > static_cast<std::size_t>(INT_MAX)) {
    throw std::runtime_error("Bloco grande demais para a criptografia");
  }
  auto* p = static_cast<unsigned char*>(pBloco) + kInicio;
  int tamanho = static_cast<int>(regiao);
  // With no phrase set, this throws EFraseCriptografiaAusente before any byte is touched. Holding
  // the shared_ptr copy keeps this instance alive even if DefinaFraseCriptografia replaces it
  // during the call.
  auto cripto = CryptoSocket();
  if (pbCifrar) {
    // The size variable is passed as both input and output size, so it stays the region length
    // whichever path runs.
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
  // A single lock for every instance: no two threads are ever inside the AES object or the RC4
  // path at once.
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
  // Null buffers or a size of zero or less return quietly, with the output untouched; Execute
  // still sets the output size to the input size.
  if (pInput == nullptr || pOutput == nullptr || pnInputSize <= 0) return;
  if (FsPassword.empty()) throw EFraseCriptografiaAusente();
  std::vector<unsigned char> chave;
  chave.reserve(FsPassword.size());
  // Only the low byte of each UTF-16 unit becomes key material. For example, U+00E9 gives 0xE9 and
  // U+0141 gives 0x41, so different phrases can yield the same key.
  for (char16_t c : FsPassword) chave.push_back(static_cast<unsigned char>(c & 0xFF));
  CifreRC4(chave, pInput, pnInputSize, pOutput);
}

void DefinaFraseCriptografia(std::string_view psFraseUtf8) {
  std::shared_ptr<TCryptoSocket> nova;
  // The cipher is built before the lock is taken, so key derivation does not block readers. An
  // empty phrase leaves nova null, which clears the instance.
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
