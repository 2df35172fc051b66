// Fuzz target of the certificate file beside the program (DER or PEM): any
// bytes either add nothing or add one certificate, once however often the
// file is installed; that certificate written back as DER and as PEM must
// read back as the same certificate.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "transport/uvqWebConnection.h"

namespace {

constexpr std::size_t kTamanhoMaximo = 16 * 1024;

void Falhe() { __builtin_trap(); }

const std::string& Caminho() {
  static const std::string caminho = vq::plat::NomeTemporarioAoLado("/tmp/vq-certificado-fuzz.cer");
  return caminho;
}

using Contexto = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;
using Certificado = std::unique_ptr<X509, decltype(&X509_free)>;

// The certificates the installed ones add to a fresh TLS context: none or one here.
Certificado Instalado(int& quantos) {
  Contexto ctx(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
  if (!ctx) Falhe();
  vq::AdicioneCertificadosInstalados(ctx.get());
  STACK_OF(X509_OBJECT)* objetos = X509_STORE_get0_objects(SSL_CTX_get_cert_store(ctx.get()));
  quantos = 0;
  X509* primeiro = nullptr;
  for (int i = 0; i < sk_X509_OBJECT_num(objetos); ++i) {
    X509* c = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objetos, i));
    if (!c) continue;
    ++quantos;
    if (!primeiro) primeiro = c;
  }
  if (primeiro) X509_up_ref(primeiro);
  return Certificado(primeiro, &X509_free);
}

Certificado Instale(std::string_view bytes, int& quantos) {
  vq::EsquecaCertificadosInstalados();
  vq::plat::EscrevaArquivoInteiro(Caminho(), bytes);
  vq::InstaleCertificadoRaiz(Caminho());
  vq::InstaleCertificadoRaiz(Caminho());
  return Instalado(quantos);
}

std::string EmDER(X509* c) {
  unsigned char* der = nullptr;
  const int n = i2d_X509(c, &der);
  if (n <= 0) Falhe();
  std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(n));
  OPENSSL_free(der);
  return bytes;
}

std::string EmPEM(X509* c) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (!bio || PEM_write_bio_X509(bio.get(), c) != 1) Falhe();
  char* dados = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &dados);
  return std::string(dados, static_cast<std::size_t>(n));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  if (tamanho > kTamanhoMaximo) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(dados), tamanho);
  int quantos = 0;
  Certificado c = Instale(bytes, quantos);
  if (quantos > 1) Falhe();
  if (c) {
    // What parsed leniently may encode differently; it must be stable from there on.
    const std::string der = EmDER(c.get());
    for (const std::string& forma : {der, EmPEM(c.get())}) {
      int n = 0;
      Certificado volta = Instale(forma, n);
      if (n != 1 || !volta || X509_cmp(volta.get(), c.get()) != 0 || EmDER(volta.get()) != der) Falhe();
    }
  }
  vq::EsquecaCertificadosInstalados();
  vq::plat::Apague(Caminho());
  // The reader may leave parse errors behind; they belong to this input only.
  ERR_clear_error();
  return 0;
}
