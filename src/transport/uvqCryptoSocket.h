// The cipher of the encrypted socket: enciphers a data block in place from
// block byte 12 before it goes out and deciphers it right after it arrived,
// under one process-wide lock. The pass phrase comes from the setting
// [Seguranca] FraseCriptografia; no key lives in the source.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "transport/uvqAES_256.h"

namespace vq {

enum class TAlgoritmoCriptografia { RC4_256 = 0, AES_256 = 1 };

// Raised when the encrypted socket is used and the pass phrase is not set.
class EFraseCriptografiaAusente : public std::runtime_error {
 public:
  EFraseCriptografiaAusente();
};

// The lock that serialises every Cypher and UnCypher of the process.
std::mutex& TravaCriptografia();

class TCryptoSocket {
 public:
  // The key and the tail mask are derived here once; every call uses them
  // (the same bytes as deriving them anew on each call).
  explicit TCryptoSocket(std::string_view psFraseUtf8);
  ~TCryptoSocket();
  TCryptoSocket(const TCryptoSocket&) = delete;
  TCryptoSocket& operator=(const TCryptoSocket&) = delete;

  // AES_256: the AES-256 routine over inputSize bytes from input to output
  // (the same memory is fine); outputSize is left as it was. RC4_256: RC4
  // keyed with the low bytes of the phrase's characters, started afresh on
  // every call (so UnCypher undoes Cypher); outputSize := inputSize.
  // Throws std::runtime_error when the cipher library fails.
  void Cypher(TAlgoritmoCriptografia pAlgoritmo, const void* pInput, int pnInputSize, void* pOutput,
              int& pnOutputSize);
  void UnCypher(TAlgoritmoCriptografia pAlgoritmo, const void* pInput, int pnInputSize,
                void* pOutput, int& pnOutputSize);

 private:
  void Execute(TAlgoritmoCriptografia pAlgoritmo, bool pbCifrar, const void* pInput,
               int pnInputSize, void* pOutput, int& pnOutputSize);
  void ExecuteRC4(const void* pInput, int pnInputSize, void* pOutput);
  // RC4 from a fresh key schedule over n bytes (the system's cryptographic
  // service). Throws std::runtime_error when RC4 is not there or fails.
  static void CifreRC4(const std::vector<unsigned char>& pChave, const void* pInput, int pnInputSize,
                       void* pOutput);

  std::u16string FsPassword;
  TAES256 FoAES;
};

// ---- the process-wide instance ------------------------------------------

// Builds the process-wide cipher from the pass phrase (replacing an earlier
// one). An empty text forgets it, as does LimpeFraseCriptografia.
void DefinaFraseCriptografia(std::string_view psFraseUtf8);
void LimpeFraseCriptografia();
bool FraseCriptografiaDefinida();
// The process-wide cipher; throws EFraseCriptografiaAusente when not set.
std::shared_ptr<TCryptoSocket> CryptoSocket();

// What the socket transport calls on a whole block (8-byte header and
// payload, pnTamanhoBloco bytes): payload bytes 4.. are enciphered or
// deciphered in place; header and first 4 payload bytes stay clear, and a
// payload of 4 bytes or fewer is left unchanged.
void CifreBlocoDados(void* pBloco, std::size_t pnTamanhoBloco);
void DecifreBlocoDados(void* pBloco, std::size_t pnTamanhoBloco);

}  // namespace vq
