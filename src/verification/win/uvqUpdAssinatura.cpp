// Hashing, signing, verifying and key pairs of signed updates on the system's
// BCrypt; the keys' DER and PEM framing is the shared one.
#include "verification/uvqUpdAssinatura.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/platform.h"
#include "support/uvqUpdTexto.h"
#include "support/win/uvqBCrypt.h"

namespace vq {

namespace {

using bcrypt::Ok;

// Every failure in this file, from a missing algorithm to a signature that does not match, is
// raised as EAssinaturaInvalida, so callers catch a single exception type.
[[noreturn]] void Falhe(const std::string& motivo) { throw EAssinaturaInvalida(motivo); }

// The provider is opened once, on the first call, as a function-local static. If opening fails the
// handle stays null, and this call and every later one throw instead of retrying.
BCRYPT_ALG_HANDLE ProvedorSHA256() {
  static bcrypt::Provedor provedor(BCRYPT_SHA256_ALGORITHM);
  if (provedor.Handle() == nullptr) Falhe("SHA-256 is not available");
  return provedor.Handle();
}

// Same scheme as ProvedorSHA256, for the P-256 ECDSA algorithm that imports, generates, signs and
// verifies keys below.
BCRYPT_ALG_HANDLE ProvedorECDSA() {
  static bcrypt::Provedor provedor(BCRYPT_ECDSA_P256_ALGORITHM);
  if (provedor.Handle() == nullptr) Falhe("ECDSA P-256 is not available");
  return provedor.Handle();
}

using bcrypt::Chave;
using bcrypt::Hash;

// A new hash object is made for each digest, because a BCrypt hash cannot take more data once it
// has been finished.
Hash NovoHash() {
  BCRYPT_HASH_HANDLE h = nullptr;
  if (!Ok(BCryptCreateHash(ProvedorSHA256(), &h, nullptr, 0, nullptr, 0, 0))) Falhe("SHA-256 is not available");
  return Hash(h);
}

// The const_cast exists only because BCryptHashData takes a non-const PUCHAR. n is narrowed to
// ULONG, so one call covers at most ULONG's range; SHA256Arquivo passes 64 KiB pieces.
void AcrescenteHash(const Hash& h, const void* dados, std::size_t n) {
  if (!Ok(BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(h.get()), static_cast<PUCHAR>(const_cast<void*>(dados)),
                         static_cast<ULONG>(n), 0)))
    Falhe("SHA-256 failed");
}

// A SHA-256 digest is 32 bytes, so the array's size is exactly the output length that
// BCryptFinishHash must fill.
std::array<unsigned char, 32> ConcluaHash(const Hash& h) {
  std::array<unsigned char, 32> r{};
  if (!Ok(BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(h.get()), r.data(), static_cast<ULONG>(r.size()), 0)))
    Falhe("SHA-256 failed");
  return r;
}

// BCryptSignHash and BCryptVerifySignature take a digest rather than the text. Signing and
// verifying both hash the declaration through this one function, so both sides see the same bytes.
std::array<unsigned char, 32> ResumoDeclaracao(std::string_view psDeclaracao) {
  Hash h = NovoHash();
  AcrescenteHash(h, psDeclaracao.data(), psDeclaracao.size());
  return ConcluaHash(h);
}

// BCrypt's key blobs: a header, then X, Y and (private) d, 32 bytes each.
std::vector<unsigned char> Blob(ULONG magia, const TPontoP256& ponto, const unsigned char* d) {
  // cbKey is 32 because each P-256 coordinate and the scalar d are 32 bytes. The vector is
  // header+64 for a public key and header+96 for a private one.
  BCRYPT_ECCKEY_BLOB cabeca{magia, 32};
  std::vector<unsigned char> blob(sizeof cabeca + 64 + (d ? 32 : 0));
  std::memcpy(blob.data(), &cabeca, sizeof cabeca);
  // Skipping byte 0 drops the uncompressed-point prefix (0x04, as GereParChaves writes it). The
  // remaining 64 bytes of the 65-byte point are X followed by Y.
  std::memcpy(blob.data() + sizeof cabeca, ponto.data() + 1, 64);
  if (d) std::memcpy(blob.data() + sizeof cabeca + 64, d, 32);
  return blob;
}

Chave ImportePublica(const TPontoP256& ponto) {
  // A null d and the public magic produce the blob layout that BCRYPT_ECCPUBLIC_BLOB expects.
  auto blob = Blob(BCRYPT_ECDSA_PUBLIC_P256_MAGIC, ponto, nullptr);
  BCRYPT_KEY_HANDLE k = nullptr;
  // The import refuses a point off the curve.
  if (!Ok(BCryptImportKeyPair(ProvedorECDSA(), nullptr, BCRYPT_ECCPUBLIC_BLOB, &k, blob.data(),
                              static_cast<ULONG>(blob.size()), 0)))
    Falhe("the public key is not a DER SubjectPublicKeyInfo");
  return Chave(k);
}

Chave ImportePrivada(const TChavePrivadaP256& chave) {
  auto blob = Blob(BCRYPT_ECDSA_PRIVATE_P256_MAGIC, chave.ponto, chave.d.data());
  BCRYPT_KEY_HANDLE k = nullptr;
  const NTSTATUS s = BCryptImportKeyPair(ProvedorECDSA(), nullptr, BCRYPT_ECCPRIVATE_BLOB, &k, blob.data(),
                                         static_cast<ULONG>(blob.size()), 0);
  // The blob holds the private scalar d. It is wiped right after the import and before the status
  // is checked, so even a failed import leaves no copy in the vector.
  SecureZeroMemory(blob.data(), blob.size());
  if (!Ok(s)) Falhe("the private key is not an unencrypted PEM key");
  return Chave(k);
}

TPontoP256 LeiaChavePublica(std::string_view psChavePublica) {
  std::string der;
  try {
    // Only the base64 error gets a message naming the public key; whatever PontoDaChavePublicaDER
    // raises is passed on unchanged.
    der = DecodifiqueBase64(Apare(std::string(psChavePublica)));
  } catch (const EAssinaturaInvalida&) {
    Falhe("the public key is not base64");
  }
  return PontoDaChavePublicaDER(der);
}

}  // namespace

// The file is read at increasing offsets until Leia returns 0, so memory use does not grow with
// the file's size. An empty file yields the digest of no bytes, and the result is always 64
// lowercase hex characters.
std::string SHA256Arquivo(const std::string& psArquivo) {
  plat::LeituraArquivo arquivo(psArquivo);
  Hash h = NovoHash();
  std::vector<char> buffer(1 << 16);
  for (std::uint64_t posicao = 0;;) {
    const std::size_t lidos = arquivo.Leia(posicao, buffer.data(), buffer.size());
    if (lidos == 0) break;
    AcrescenteHash(h, buffer.data(), lidos);
    posicao += lidos;
  }
  const auto resumo = ConcluaHash(h);
  return HexMinusculo(resumo.data(), resumo.size());
}

void VerifiqueDeclaracao(std::string_view psChavePublica, std::string_view psDeclaracao,
                         const TAssinatura& pAssinatura) {
  // The key is imported before anything is hashed, so a bad key fails first, with its own message.
  Chave chave = ImportePublica(LeiaChavePublica(psChavePublica));
  auto resumo = ResumoDeclaracao(psDeclaracao);
  // r || s is BCrypt's own form of the signature.
  TAssinatura assinatura = pAssinatura;
  if (!Ok(BCryptVerifySignature(static_cast<BCRYPT_KEY_HANDLE>(chave.get()), nullptr, resumo.data(),
                                static_cast<ULONG>(resumo.size()), assinatura.data(),
                                static_cast<ULONG>(assinatura.size()), 0)))
    Falhe("the signature does not match this file, object name and control number");
}

TAssinatura AssineDeclaracao(std::string_view psChavePrivadaPEM, std::string_view psDeclaracao) {
  Chave chave = ImportePrivada(LeiaChavePrivadaPEM(psChavePrivadaPEM));
  auto resumo = ResumoDeclaracao(psDeclaracao);
  TAssinatura r{};
  ULONG n = 0;
  // The length must equal r.size() exactly; a shorter output is refused rather than returned with
  // trailing zeros.
  if (!Ok(BCryptSignHash(static_cast<BCRYPT_KEY_HANDLE>(chave.get()), nullptr, resumo.data(),
                         static_cast<ULONG>(resumo.size()), r.data(), static_cast<ULONG>(r.size()), &n, 0)) ||
      n != r.size())
    Falhe("signing failed");
  return r;
}

TParChaves GereParChaves() {
  BCRYPT_KEY_HANDLE k = nullptr;
  if (!Ok(BCryptGenerateKeyPair(ProvedorECDSA(), &k, 256, 0))) Falhe("the key pair cannot be made");
  Chave chave(k);
  // A generated key pair cannot be exported or used until it is finalized.
  if (!Ok(BCryptFinalizeKeyPair(k, 0))) Falhe("the key pair cannot be made");
  // The 96 bytes are X, Y and d at 32 bytes each. The check on n requires the export to fill all
  // of them.
  std::vector<unsigned char> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 96);
  ULONG n = 0;
  if (!Ok(BCryptExportKey(k, nullptr, BCRYPT_ECCPRIVATE_BLOB, blob.data(), static_cast<ULONG>(blob.size()), &n, 0)) ||
      n != blob.size())
    Falhe("the private key cannot be written");
  TChavePrivadaP256 par;
  // This puts back the 0x04 prefix that Blob skips, so the point has the same 65-byte form it has
  // everywhere else.
  par.ponto[0] = 0x04;
  std::memcpy(par.ponto.data() + 1, blob.data() + sizeof(BCRYPT_ECCKEY_BLOB), 64);
  std::memcpy(par.d.data(), blob.data() + sizeof(BCRYPT_ECCKEY_BLOB) + 64, 32);
  SecureZeroMemory(blob.data(), blob.size());
  TParChaves r;
  r.privadaPEM = ChavePrivadaPEM(par);
  r.publica = CodifiqueBase64(ChavePublicaDER(par.ponto));
  // Both the export blob and this copy of d are wiped; only the PEM text in r keeps the private
  // key.
  SecureZeroMemory(par.d.data(), par.d.size());
  return r;
}

std::string ChavePublicaDaPrivada(std::string_view psChavePrivadaPEM) {
  const TChavePrivadaP256 chave = LeiaChavePrivadaPEM(psChavePrivadaPEM);
  // A key that BCrypt cannot take is refused here as on signing.
  ImportePrivada(chave);
  return CodifiqueBase64(ChavePublicaDER(chave.ponto));
}

}  // namespace vq
