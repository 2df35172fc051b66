// The HTTP(S) transport to an application server over libcurl, and the
// extra certificate authorities of its TLS connections.
#include "transport/uvqWebConnection.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>

#include "platform/platform.h"
#include "support/uvqCurl.h"
#include "support/uvqUpdException.h"
#include "support/uvqUpdTexto.h"

namespace vq {

namespace {

std::mutex gTravaCertificados;
std::vector<std::unique_ptr<X509, decltype(&X509_free)>>& Certificados() {
  static std::vector<std::unique_ptr<X509, decltype(&X509_free)>> lista;
  return lista;
}


X509* LeiaCertificado(const std::string& bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  if (X509* der = d2i_X509(nullptr, &p, static_cast<long>(bytes.size()))) return der;
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())),
                                                &BIO_free);
  return bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr;
}

CURLcode ConfigureContextoTLS(CURL*, void* sslctx, void*) {
  AdicioneCertificadosInstalados(sslctx);
  return CURLE_OK;
}

std::string TextoErroCurl(CURLcode codigo, const char* buffer) {
  std::string texto = buffer && *buffer ? std::string(buffer) : std::string(curl_easy_strerror(codigo));
  while (!texto.empty() && (texto.back() == '\r' || texto.back() == '\n')) texto.pop_back();
  return texto;
}

}  // namespace

void InstaleCertificadoRaiz(const std::string& psArquivo) {
  if (!plat::ArquivoExiste(psArquivo)) return;
  const std::string bytes = plat::LeiaArquivo(psArquivo);
  X509* cert = LeiaCertificado(bytes);
  if (!cert) return;
  std::lock_guard<std::mutex> trava(gTravaCertificados);
  for (const auto& c : Certificados()) {
    if (X509_cmp(c.get(), cert) == 0) {
      X509_free(cert);
      return;
    }
  }
  Certificados().emplace_back(cert, &X509_free);
}

void EsquecaCertificadosInstalados() {
  std::lock_guard<std::mutex> trava(gTravaCertificados);
  Certificados().clear();
}

void AdicioneCertificadosInstalados(void* pSslCtx) {
  auto* ctx = static_cast<SSL_CTX*>(pSslCtx);
  X509_STORE* loja = SSL_CTX_get_cert_store(ctx);
  if (!loja) return;
  std::lock_guard<std::mutex> trava(gTravaCertificados);
  // A certificate already in the store makes the add fail harmlessly.
  for (const auto& c : Certificados()) X509_STORE_add_cert(loja, c.get());
}

// ---------------------------------------------------------------- transport

struct TTransporteWeb::Sessao {
  CURL* h = nullptr;
  char erro[CURL_ERROR_SIZE] = {};
  ~Sessao() {
    if (h) curl_easy_cleanup(h);
  }
};

namespace {

// The answer with what the library's callbacks keep while it arrives.
struct RespostaCurl : TTransporteWeb::Resposta {
  // The wait without any byte moving that ends the exchange.
  std::int64_t esperaMs = 0;
  std::int64_t ultimoMovimento = 0;
  curl_off_t enviados = 0;
  curl_off_t recebidos = 0;
  bool esgotou = false;
  // "name=value" of each Set-Cookie of the answer.
  std::vector<std::string> cookies;
};

// Exceptions must not cross the library's C frames: keep the first one and
// stop the transfer.
std::size_t RecebaCorpo(char* dados, std::size_t tamanho, std::size_t quantidade, void* usuario) {
  auto* resposta = static_cast<RespostaCurl*>(usuario);
  if (resposta->falha) return 0;
  try {
    resposta->montador.Acrescente(dados, tamanho * quantidade);
  } catch (...) {
    resposta->falha = std::current_exception();
    return 0;
  }
  return tamanho * quantidade;
}

// Called by the library at least once a second, also while nothing moves:
// a server that accepted the request and went silent ends the exchange
// after the time-out (the library's own speed check sees the request's
// bytes for seconds after they went).
int VigieSilencio(void* usuario, curl_off_t, curl_off_t recebidos, curl_off_t, curl_off_t enviados) {
  auto* resposta = static_cast<RespostaCurl*>(usuario);
  const std::int64_t agora = plat::RelogioMs();
  if (recebidos != resposta->recebidos || enviados != resposta->enviados) {
    resposta->recebidos = recebidos;
    resposta->enviados = enviados;
    resposta->ultimoMovimento = agora;
    return 0;
  }
  if (agora - resposta->ultimoMovimento < resposta->esperaMs) return 0;
  resposta->esgotou = true;
  return 1;
}

// The reason phrase of the last status line ("HTTP/1.1 404 Not Found"), and
// the cookies the server sets.
std::size_t RecebaCabecalho(char* dados, std::size_t tamanho, std::size_t quantidade, void* usuario) {
  const std::size_t n = tamanho * quantidade;
  std::string_view linha(dados, n);
  auto* resposta = static_cast<RespostaCurl*>(usuario);
  if (linha.size() > 11 && MaiusculasAscii(std::string(linha.substr(0, 11))) == "SET-COOKIE:") {
    std::string_view valor = linha.substr(11);
    while (!valor.empty() && valor.front() == ' ') valor.remove_prefix(1);
    valor = valor.substr(0, valor.find_first_of(";\r\n"));
    if (valor.find('=') != std::string_view::npos) resposta->cookies.emplace_back(valor);
  }
  if (linha.starts_with("HTTP/")) {
    auto& texto = resposta->textoStatus;
    texto.clear();
    const auto p1 = linha.find(' ');
    const auto p2 = p1 == std::string_view::npos ? p1 : linha.find(' ', p1 + 1);
    if (p2 != std::string_view::npos) {
      std::string_view frase = linha.substr(p2 + 1);
      while (!frase.empty() && (frase.back() == '\r' || frase.back() == '\n')) frase.remove_suffix(1);
      texto = std::string(frase);
    }
  }
  return n;
}

}  // namespace

TTransporteWeb::TTransporteWeb(TWebConnection& poConexao) : FoConexao(poConexao) {}
TTransporteWeb::~TTransporteWeb() = default;

void TTransporteWeb::SetConnected(bool pbConectado) {
  if (!pbConectado) {
    FResposta.reset();
    FInetConnect.reset();
    FCookies.clear();
    return;
  }
  if (!FoConexao.AppServer().EhVazio() || FInetConnect) return;
  InicieCurl();
  auto curl = std::make_unique<Sessao>();
  curl->h = curl_easy_init();
  if (!curl->h) throw Excecao(curl_easy_strerror(CURLE_FAILED_INIT));
  FInetConnect = std::move(curl);
}

std::int32_t TTransporteWeb::Send(const PDataBlock& pBloco) {
  if (!FInetConnect) throw Excecao(curl_easy_strerror(CURLE_FAILED_INIT));
  CURL* h = FInetConnect->h;
  // One handle per connection: the library keeps the TCP (and TLS) session alive between requests.
  curl_easy_reset(h);
  FInetConnect->erro[0] = '\0';
  auto resposta = std::make_unique<RespostaCurl>();
  resposta->contexto = ++FnUltimoContexto;
  resposta->montador.SetTamanhoMaximo(FoConexao.TamanhoMaximoBloco());

  const bool seguro = FoConexao.URLScheme() == 4;
  const std::string url = std::string(seguro ? "https://" : "http://") + FoConexao.URLHost() + ":" +
                          std::to_string(FoConexao.URLPort()) + FoConexao.URLSite();
  const std::uint8_t* dados = pBloco->Buffer();
  const long tamanho = pBloco->PayloadSize() + kTamanhoCabecalhoBloco;

  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> cabecalhos(nullptr, &curl_slist_free_all);
  for (const char* c : {"Accept: application/octet-stream", "Connection: Keep-Alive", "Cache-Control: no-cache",
                        "Pragma: no-cache", "Content-Type:", "Expect:"}) {
    cabecalhos.reset(curl_slist_append(cabecalhos.release(), c));
  }

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, FInetConnect->erro);
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, dados);
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, tamanho);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, cabecalhos.get());
  curl_easy_setopt(h, CURLOPT_USERAGENT, FoConexao.Agent().c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &RecebaCorpo);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, resposta.get());
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &RecebaCabecalho);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, resposta.get());
  // The session the server named in a cookie goes back with every later request.
  std::string cookies;
  for (const auto& [nome, valor] : FCookies) cookies += (cookies.empty() ? "" : "; ") + nome + "=" + valor;
  if (!cookies.empty()) curl_easy_setopt(h, CURLOPT_COOKIE, cookies.c_str());
  if (!FoConexao.UserName().empty()) {
    curl_easy_setopt(h, CURLOPT_USERNAME, FoConexao.UserName().c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, FoConexao.Password().c_str());
  }
  if (!FoConexao.Proxy().empty()) {
    curl_easy_setopt(h, CURLOPT_PROXY, FoConexao.Proxy().c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, FoConexao.ProxyByPass().c_str());
  }
  if (seguro) {
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &ConfigureContextoTLS);
  }
  const TimeoutsInternet t = TimeoutsInternetProcesso();
  if (t.conexaoMs > 0) curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t.conexaoMs));
  // Send and receive time-outs are waits without progress: no byte moved for
  // that long, in whole seconds (the library looks once a second). Without
  // a setting the default applies: no server holds the caller forever.
  const int espera = std::max(t.envioMs, t.recepcaoMs);
  resposta->esperaMs = espera > 0 ? (espera + 999) / 1000 * 1000 : kTimeoutInternetPadraoMS;
  resposta->ultimoMovimento = plat::RelogioMs();
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &VigieSilencio);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, resposta.get());

  const CURLcode codigo = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &resposta->status);
  if (codigo == CURLE_ABORTED_BY_CALLBACK && resposta->esgotou) throw Excecao(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
  if (codigo != CURLE_OK && !(codigo == CURLE_WRITE_ERROR && resposta->falha)) {
    throw Excecao(TextoErroCurl(codigo, FInetConnect->erro));
  }
  for (const std::string& c : resposta->cookies) {
    const std::size_t igual = c.find('=');
    FCookies[c.substr(0, igual)] = c.substr(igual + 1);
  }
  FResposta = std::move(resposta);
  return FResposta->contexto;
}

// ---------------------------------------------------------------- connection

bool TWebConnection::DividaURL(const std::string& psURL, PartesURL& pPartes) {
  InicieCurl();
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, psURL.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return false;
  auto parte = [&](CURLUPart qual, unsigned flags = 0) -> std::string {
    char* valor = nullptr;
    if (curl_url_get(u.get(), qual, &valor, flags) != CURLUE_OK || !valor) return {};
    std::string texto(valor);
    curl_free(valor);
    return texto;
  };
  pPartes.esquema = MaiusculasAscii(parte(CURLUPART_SCHEME));
  if (!TextoParaInt32(parte(CURLUPART_PORT, CURLU_DEFAULT_PORT), pPartes.porta)) return false;
  pPartes.site = parte(CURLUPART_PATH);
  const std::string consulta = parte(CURLUPART_QUERY);
  if (!consulta.empty()) pPartes.site += "?" + consulta;
  pPartes.host = parte(CURLUPART_HOST);
  return true;
}

}  // namespace vq
