// The HTTP(S) client on libcurl, and the certificate trust that every TLS
// connection of this process shares.
#include "transfer/uvqUpdHTTP.h"

#include <curl/curl.h>

#include "transfer/posix/uvqUpdHTTP.h"

#include <algorithm>
#include <mutex>

#include "platform/platform.h"
#include "support/uvqCurl.h"
#include "support/uvqUpdUtil.h"
#include "transfer/uvqUpdArquivoDownload.h"
#include "transfer/uvqUpdCopieArquivo.h"

namespace vq {

namespace {

constexpr long kBufferRede = 512 * 1024;
constexpr long kMaximoRedirecionamentos = 10;


// ---------------------------------------------------------------- trust

std::mutex gTravaCA;
std::string gsArquivoCA;
std::shared_ptr<const std::string> gpBlobCA;  // system bundle + extra authority, PEM

// The system's bundle as libcurl knows it; empty when it has none or it
// cannot be read (the system's certificate directory still applies then).
std::string PacoteSistema() {
  CURL* h = curl_easy_init();
  if (!h) return {};
  char* caminho = nullptr;
  std::string r;
  if (curl_easy_getinfo(h, CURLINFO_CAINFO, &caminho) == CURLE_OK && caminho && plat::ArquivoExiste(caminho)) {
    try {
      r = plat::LeiaArquivo(caminho);
    } catch (const plat::ErroArquivo&) {
      r.clear();
    }
  }
  curl_easy_cleanup(h);
  return r;
}

std::shared_ptr<const std::string> BlobCA() {
  std::lock_guard<std::mutex> t(gTravaCA);
  return gpBlobCA;
}

// ---------------------------------------------------------------- client

long VersaoTLS(TProtocolosSeguros p) {
  if (p == 0) return CURL_SSLVERSION_DEFAULT;
  long minimo = CURL_SSLVERSION_TLSv1_0;  // SSL 2 and 3 are not offered by the TLS library
  if (!(p & (psSSL2 | psSSL3 | psTLS10))) minimo = (p & psTLS11) ? CURL_SSLVERSION_TLSv1_1 : CURL_SSLVERSION_TLSv1_2;
  long maximo = CURL_SSLVERSION_MAX_TLSv1_0;
  if (p & psTLS12)
    maximo = CURL_SSLVERSION_MAX_TLSv1_2;
  else if (p & psTLS11)
    maximo = CURL_SSLVERSION_MAX_TLSv1_1;
  return minimo | maximo;
}

struct ContextoGet {
  CURL* h;
  TvqArquivoDownload* saida;
};

std::size_t EscrevaCorpo(char* dados, std::size_t tam, std::size_t n, void* p) {
  auto* c = static_cast<ContextoGet*>(p);
  std::size_t total = tam * n;
  long status = 0;
  curl_easy_getinfo(c->h, CURLINFO_RESPONSE_CODE, &status);
  // Only the body of a 200 response is the file; other bodies are dropped.
  if (status != 200) return total;
  return c->saida->Escreva(dados, total) ? total : 0;
}

}  // namespace

void DefinaArquivoCAExtra(std::string_view psCaminho) {
  InicieCurl();
  if (psCaminho.empty()) {
    std::lock_guard<std::mutex> t(gTravaCA);
    gsArquivoCA.clear();
    gpBlobCA.reset();
    return;
  }
  std::string bytes;
  try {
    bytes = plat::LeiaArquivo(psCaminho);
  } catch (const plat::ErroArquivo& e) {
    throw EvqCertificadoInvalido("Não foi possível ler o certificado \"" + std::string(psCaminho) + "\": " + e.what());
  }
  std::string pem = CertificadoPEM(bytes, psCaminho);
  std::string blob = PacoteSistema();
  if (!blob.empty() && blob.back() != '\n') blob += '\n';
  blob += pem;
  std::lock_guard<std::mutex> t(gTravaCA);
  gsArquivoCA = std::string(psCaminho);
  gpBlobCA = std::make_shared<const std::string>(std::move(blob));
}

std::string ArquivoCAExtra() {
  std::lock_guard<std::mutex> t(gTravaCA);
  return gsArquivoCA;
}

void ApliqueConfiancaTLS(CURL* pCurl) {
  curl_easy_setopt(pCurl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(pCurl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (auto blob = BlobCA()) {
    curl_blob b{const_cast<char*>(blob->data()), blob->size(), CURL_BLOB_COPY};
    curl_easy_setopt(pCurl, CURLOPT_CAINFO_BLOB, &b);
  }
}

struct TvqClienteHTTP::Sessao {
  CURL* h = nullptr;
  ~Sessao() {
    if (h) curl_easy_cleanup(h);
  }
};

TvqClienteHTTP::TvqClienteHTTP() : FoSessao(std::make_unique<Sessao>()) {
  InicieCurl();
  FoSessao->h = curl_easy_init();
  if (!FoSessao->h) throw EvqFalhaHTTP("Não foi possível criar o cliente HTTP.");
}

TvqClienteHTTP::~TvqClienteHTTP() = default;

int TvqClienteHTTP::Get(const std::string& psURL, TvqArquivoDownload& pSaida) {
  CURL* h = FoSessao->h;
  curl_easy_reset(h);
  char erro[CURL_ERROR_SIZE] = {};
  ContextoGet contexto{h, &pSaida};
  curl_easy_setopt(h, CURLOPT_URL, psURL.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A download that began encrypted stays encrypted: a redirect from HTTPS
  // to plain HTTP would let anyone on the way replace the file.
  const bool seguro = EhLocalHTTPS(psURL);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, seguro ? "https" : "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaximoRedirecionamentos);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, erro);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, EscrevaCorpo);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &contexto);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kBufferRede);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "vqLoaderQX");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(1, TimeoutConexaoMS)));
  if (TimeoutSilencioMS > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>((TimeoutSilencioMS + 999) / 1000));
  }
  if (ProxyPort != 0 && !ProxyHost.empty()) {
    curl_easy_setopt(h, CURLOPT_PROXY, ProxyHost.c_str());
    curl_easy_setopt(h, CURLOPT_PROXYPORT, static_cast<long>(ProxyPort));
    curl_easy_setopt(h, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    // The configured proxy takes every host, whatever the environment says.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  } else {
    // No proxy unless configured: the environment's proxy variables do not apply.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
  }
  std::string usuario, senha;
  if (Autenticacao) {
    bool abortar = false, persistir = false;
    Autenticacao->OnAuth(usuario, senha, abortar, persistir);
    // More than one method: libcurl asks without credentials first and
    // answers only a server that requests them.
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM));
    curl_easy_setopt(h, CURLOPT_USERNAME, usuario.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, senha.c_str());
  }
  curl_easy_setopt(h, CURLOPT_SSLVERSION, VersaoTLS(ProtocolosPermitidos));
  ApliqueConfiancaTLS(h);

  CURLcode rc = curl_easy_perform(h);
  pSaida.VerifiqueErro();
  // The URL itself is HTTPS: only a redirect can lead to a refused protocol.
  if (rc == CURLE_UNSUPPORTED_PROTOCOL && seguro) {
    char* para = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &para);
    throw EvqRedirecionamentoRecusado(TextoRedirecionamentoRecusado(psURL, para ? std::string(para) : std::string()));
  }
  if (rc != CURLE_OK) {
    const bool negociacao = rc == CURLE_SSL_CONNECT_ERROR || rc == CURLE_SSL_CIPHER || rc == CURLE_PEER_FAILED_VERIFICATION;
    throw EvqFalhaHTTP(erro[0] ? std::string(erro) : std::string(curl_easy_strerror(rc)), negociacao);
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return static_cast<int>(status);
}

}  // namespace vq
