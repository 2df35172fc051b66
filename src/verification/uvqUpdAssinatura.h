// Signed updates: ECDSA P-256 with SHA-256 over the statement "this file is
// version N of object X", the one-line ".sig" file beside each file on its
// update location, and the check of a fetched file against the pinned key.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/uvqUpdLog.h"

namespace vq {

// The first word of a signature line and of the signed statement.
inline constexpr std::string_view kVersaoAssinatura = "vqsig1";
// r || s, 32 bytes each.
using TAssinatura = std::array<unsigned char, 64>;

// A signature, key or statement that does not hold up; what() is the reason.
class EAssinaturaInvalida : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Lower-case hex of bytes.
std::string HexMinusculo(const unsigned char* pBytes, std::size_t pnTamanho);
// Lower-case hex SHA-256 of a file, read in pieces. Throws plat::ErroArquivo.
std::string SHA256Arquivo(const std::string& psArquivo);

// The signed bytes: "vqsig1\n" + object name upper-cased + "\n" + control
// number in decimal + "\n" + the file's lower-case hex SHA-256.
std::string DeclaracaoAssinatura(std::string_view psObjeto, long long pnControle, std::string_view psSHA256Hex);

// "vqsig1 <base64 of r||s>\n".
std::string LinhaAssinatura(const TAssinatura& pAssinatura);
// The text of a ".sig" file (one line, a line break at its end allowed).
// Throws EAssinaturaInvalida when it is not exactly that.
TAssinatura LeiaLinhaAssinatura(std::string_view psTexto);

// Strict base64 (standard alphabet, padded); the decoder throws
// EAssinaturaInvalida on anything else.
std::string CodifiqueBase64(std::string_view psBytes);
std::string DecodifiqueBase64(std::string_view psTexto);

// Throws EAssinaturaInvalida when the signature does not verify for the
// statement under the public key (base64 of the DER SubjectPublicKeyInfo of a
// P-256 key), or when that key is not such a key.
void VerifiqueDeclaracao(std::string_view psChavePublica, std::string_view psDeclaracao,
                         const TAssinatura& pAssinatura);
// Signs with a P-256 private key in PEM. Throws EAssinaturaInvalida.
TAssinatura AssineDeclaracao(std::string_view psChavePrivadaPEM, std::string_view psDeclaracao);

// The fixed DER shapes of P-256 keys, written by hand and read strictly, so
// that keys pass between the builds whatever library each one uses.
using TPontoP256 = std::array<unsigned char, 65>;  // 0x04 || X || Y
struct TChavePrivadaP256 {
  std::array<unsigned char, 32> d{};
  TPontoP256 ponto{};
};
// The DER SubjectPublicKeyInfo of a point, and back. The reader throws
// EAssinaturaInvalida: not such a structure, or a key of another kind.
std::string ChavePublicaDER(const TPontoP256& pPonto);
TPontoP256 PontoDaChavePublicaDER(std::string_view psDER);
// PEM of a private key: PKCS#8 "PRIVATE KEY" is written; that and SEC1
// "EC PRIVATE KEY" are read, each with its public point. Throws
// EAssinaturaInvalida.
std::string ChavePrivadaPEM(const TChavePrivadaP256& pChave);
TChavePrivadaP256 LeiaChavePrivadaPEM(std::string_view psPEM);

struct TParChaves {
  std::string privadaPEM;  // PKCS#8, unencrypted
  std::string publica;     // base64 of the DER SubjectPublicKeyInfo
};
TParChaves GereParChaves();
// The public key (as pinned) of a private key in PEM.
std::string ChavePublicaDaPrivada(std::string_view psChavePrivadaPEM);

// Whole files: the ".sig" text for a file as version N of object X, and the
// check of a file against a ".sig" file. The check throws EAssinaturaInvalida
// (missing, malformed or wrong signature) or plat::ErroArquivo (the file).
std::string AssineArquivo(std::string_view psChavePrivadaPEM, const std::string& psArquivo, std::string_view psObjeto,
                          long long pnControle);
void VerifiqueArquivo(std::string_view psChavePublica, const std::string& psArquivo,
                      const std::string& psArquivoAssinatura, std::string_view psObjeto, long long pnControle);

// The name of the signature beside a file or location text.
std::string NomeAssinatura(std::string_view psOrigem);

// How a location's files are fetched: the signature comes the same way.
struct TTransferenciaLocal {
  std::string usuario;
  std::string senha;  // in the clear
  std::string proxyHost;
  int proxyPort = 0;
  int tentativas = 1;
  int esperaSegundos = 1;
};

// The check of one file fetched from one location, before it is put in place.
// With no pinned key (psChavePublica empty) nothing is checked and the log
// says, once per process, that updates are not signed. Otherwise the
// signature psOrigem + ".sig" is fetched from the same location the same way
// into a temporary file beside psPreparado (removed afterwards) and verified
// for psObjeto at pnControle; any failure raises TvqUpdException with
// catalogue message 98 naming the object, so that the caller moves on to its
// next location.
void VerifiqueAssinaturaNoLocal(const std::string& psOrigem, const std::string& psPreparado,
                                std::string_view psObjeto, long long pnControle, std::string_view psChavePublica,
                                const TTransferenciaLocal& pTransferencia, TvqUpdLog& poLog);

}  // namespace vq
