// Hashing, signing, verifying and key pairs of signed updates with OpenSSL's
// libcrypto (opened on first use).
#include "verification/uvqUpdAssinatura.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <vector>

#include "platform/platform.h"
#include "support/uvqUpdTexto.h"

namespace vq {

namespace {

void AbraCripto() {
  // A failure to open the library throws, and the next call tries again.
  [[maybe_unused]] static const bool aberta = (plat::GarantaBibliotecas(plat::kBibliotecasCriptografia), true);
}

template <typename T, void (*Libere)(T*)>
struct Liberador {
  void operator()(T* p) const { Libere(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Liberador<EVP_PKEY, EVP_PKEY_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Liberador<EVP_MD_CTX, EVP_MD_CTX_free>>;
using Bio = std::unique_ptr<BIO, Liberador<BIO, BIO_free_all>>;
using EcSig = std::unique_ptr<ECDSA_SIG, Liberador<ECDSA_SIG, ECDSA_SIG_free>>;
using Bn = std::unique_ptr<BIGNUM, Liberador<BIGNUM, BN_free>>;

// After a libcrypto failure: its error queue is left empty for the library's
// other users (the TLS of the downloads).
[[noreturn]] void FalheCripto(const std::string& motivo) {
  ERR_clear_error();
  throw EAssinaturaInvalida(motivo);
}

// Only P-256 keys: a signature of another curve is never taken as ours.
void ConfiraCurva(EVP_PKEY* chave, const char* qual) {
  char grupo[64] = {};
  std::size_t tamanho = 0;
  if (EVP_PKEY_get_base_id(chave) != EVP_PKEY_EC ||
      EVP_PKEY_get_utf8_string_param(chave, "group", grupo, sizeof grupo, &tamanho) != 1 ||
      std::string_view(grupo) != "prime256v1")
    FalheCripto(std::string(qual) + " is not an ECDSA P-256 key");
}

PKey LeiaChavePublica(std::string_view psChavePublica) {
  std::string der;
  try {
    der = DecodifiqueBase64(Apare(std::string(psChavePublica)));
  } catch (const EAssinaturaInvalida&) {
    FalheCripto("the public key is not base64");
  }
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  PKey chave(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
  if (!chave || p != reinterpret_cast<const unsigned char*>(der.data()) + der.size())
    FalheCripto("the public key is not a DER SubjectPublicKeyInfo");
  ConfiraCurva(chave.get(), "the public key");
  return chave;
}

PKey LeiaChavePrivada(std::string_view psPEM) {
  Bio bio(BIO_new_mem_buf(psPEM.data(), static_cast<int>(psPEM.size())));
  if (!bio) FalheCripto("out of memory");
  // No pass phrase prompt: an encrypted key is refused.
  PKey chave(PEM_read_bio_PrivateKey(bio.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr));
  if (!chave) FalheCripto("the private key is not an unencrypted PEM key");
  ConfiraCurva(chave.get(), "the private key");
  return chave;
}

std::string PublicaBase64(EVP_PKEY* chave) {
  unsigned char* der = nullptr;
  const int n = i2d_PUBKEY(chave, &der);
  if (n <= 0) FalheCripto("the public key cannot be written");
  std::string r(reinterpret_cast<const char*>(der), static_cast<std::size_t>(n));
  OPENSSL_free(der);
  return CodifiqueBase64(r);
}

}  // namespace

std::string SHA256Arquivo(const std::string& psArquivo) {
  AbraCripto();
  plat::LeituraArquivo arquivo(psArquivo);
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) FalheCripto("SHA-256 is not available");
  std::vector<char> buffer(1 << 16);
  for (std::uint64_t posicao = 0;;) {
    const std::size_t lidos = arquivo.Leia(posicao, buffer.data(), buffer.size());
    if (lidos == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buffer.data(), lidos) != 1) FalheCripto("SHA-256 failed");
    posicao += lidos;
  }
  unsigned char resumo[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(ctx.get(), resumo, &n) != 1) FalheCripto("SHA-256 failed");
  return HexMinusculo(resumo, n);
}

void VerifiqueDeclaracao(std::string_view psChavePublica, std::string_view psDeclaracao,
                         const TAssinatura& pAssinatura) {
  AbraCripto();
  PKey chave = LeiaChavePublica(psChavePublica);
  // r || s becomes the DER form that the verifier takes.
  EcSig sig(ECDSA_SIG_new());
  Bn r(BN_bin2bn(pAssinatura.data(), 32, nullptr));
  Bn s(BN_bin2bn(pAssinatura.data() + 32, 32, nullptr));
  if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) FalheCripto("out of memory");
  r.release();
  s.release();
  unsigned char* der = nullptr;
  const int n = i2d_ECDSA_SIG(sig.get(), &der);
  if (n <= 0) FalheCripto("the signature cannot be encoded");
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> derDono(der, [](unsigned char* p) { OPENSSL_free(p); });
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, chave.get()) != 1)
    FalheCripto("the verifier cannot be set up");
  const int ok = EVP_DigestVerify(ctx.get(), der, static_cast<std::size_t>(n),
                                  reinterpret_cast<const unsigned char*>(psDeclaracao.data()), psDeclaracao.size());
  if (ok != 1) FalheCripto("the signature does not match this file, object name and control number");
}

TAssinatura AssineDeclaracao(std::string_view psChavePrivadaPEM, std::string_view psDeclaracao) {
  AbraCripto();
  PKey chave = LeiaChavePrivada(psChavePrivadaPEM);
  MdCtx ctx(EVP_MD_CTX_new());
  std::size_t n = 0;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, chave.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(psDeclaracao.data()),
                     psDeclaracao.size()) != 1)
    FalheCripto("signing failed");
  std::vector<unsigned char> der(n);
  if (EVP_DigestSign(ctx.get(), der.data(), &n, reinterpret_cast<const unsigned char*>(psDeclaracao.data()),
                     psDeclaracao.size()) != 1)
    FalheCripto("signing failed");
  const unsigned char* p = der.data();
  EcSig sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(n)));
  if (!sig) FalheCripto("signing failed");
  TAssinatura r{};
  if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), r.data(), 32) != 32 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), r.data() + 32, 32) != 32)
    FalheCripto("signing failed");
  return r;
}

TParChaves GereParChaves() {
  AbraCripto();
  PKey chave(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!chave) FalheCripto("the key pair cannot be made");
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), chave.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    FalheCripto("the private key cannot be written");
  char* dados = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &dados);
  TParChaves r;
  r.privadaPEM.assign(dados, static_cast<std::size_t>(n));
  r.publica = PublicaBase64(chave.get());
  return r;
}

std::string ChavePublicaDaPrivada(std::string_view psChavePrivadaPEM) {
  AbraCripto();
  PKey chave = LeiaChavePrivada(psChavePrivadaPEM);
  return PublicaBase64(chave.get());
}

}  // namespace vq
