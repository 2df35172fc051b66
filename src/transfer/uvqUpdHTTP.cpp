// HTTP(S) downloads of update locations on libcurl, and the certificate trust
// that every TLS connection of this process shares.
#include "transfer/uvqUpdHTTP.h"

#include <algorithm>
#include <mutex>

#include "platform/platform.h"
#include "support/uvqCurl.h"
#include "support/uvqUpdTexto.h"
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

constexpr std::string_view kInicioPEM = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kFimPEM = "-----END CERTIFICATE-----";

std::string Base64(std::string_view bytes) {
  static constexpr char tabela[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string r;
  r.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    r += tabela[(v >> 18) & 63];
    r += tabela[(v >> 12) & 63];
    r += tabela[(v >> 6) & 63];
    r += tabela[v & 63];
  }
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    r += tabela[(v >> 18) & 63];
    r += tabela[(v >> 12) & 63];
    r += i + 1 < bytes.size() ? tabela[(v >> 6) & 63] : '=';
    r += '=';
  }
  return r;
}

// A DER certificate is one ASN.1 SEQUENCE whose length covers the whole file.
bool PareceDER(std::string_view b) {
  if (b.size() < 4 || static_cast<unsigned char>(b[0]) != 0x30) return false;
  unsigned char l = static_cast<unsigned char>(b[1]);
  std::size_t cabecalho = 2, tamanho = l;
  if (l & 0x80) {
    std::size_t n = l & 0x7F;
    if (n == 0 || n > 4 || b.size() < 2 + n) return false;
    tamanho = 0;
    for (std::size_t i = 0; i < n; ++i) tamanho = (tamanho << 8) | static_cast<unsigned char>(b[2 + i]);
    cabecalho += n;
  }
  return cabecalho + tamanho == b.size();
}

std::string PEMDoCertificado(const std::string& bytes, std::string_view caminho) {
  auto inicio = bytes.find(kInicioPEM);
  if (inicio != std::string::npos) {
    if (bytes.find(kFimPEM, inicio) == std::string::npos)
      throw EvqCertificadoInvalido("Certificado incompleto em \"" + std::string(caminho) + "\".");
    return bytes;
  }
  if (!PareceDER(bytes))
    throw EvqCertificadoInvalido("O arquivo \"" + std::string(caminho) + "\" não contém um certificado (DER ou PEM).");
  std::string b64 = Base64(bytes);
  std::string pem = std::string(kInicioPEM) + "\n";
  for (std::size_t i = 0; i < b64.size(); i += 64) pem += b64.substr(i, 64) + "\n";
  pem += std::string(kFimPEM) + "\n";
  return pem;
}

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
  std::string pem = PEMDoCertificado(bytes, psCaminho);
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

std::string URLSemSenha(const std::string& psURL) {
  auto esquema = psURL.find("://");
  if (esquema == std::string::npos) return psURL;
  std::size_t inicio = esquema + 3;
  std::size_t fim = psURL.find_first_of("/?#", inicio);
  if (fim == std::string::npos) fim = psURL.size();
  auto arroba = psURL.rfind('@', fim - 1);
  if (arroba == std::string::npos || arroba < inicio) return psURL;
  auto doisPontos = psURL.find(':', inicio);
  if (doisPontos == std::string::npos || doisPontos > arroba) return psURL;
  return psURL.substr(0, doisPontos + 1) + "***" + psURL.substr(arroba);
}

bool EhUsuarioConvidado(std::string_view psUsuario) {
  std::string u = MaiusculasAscii(Apare(psUsuario));
  return u.empty() || u == "CONVIDADO" || u == "ANONYMOUS" || u == "GUEST";
}

void THTTPHandler::OnAuth(std::string& psUsuario, std::string& psSenha, bool&, bool&) const {
  psUsuario = User;
  psSenha = Password;
}

TvqClienteHTTP::TvqClienteHTTP() {
  InicieCurl();
  FoCurl = curl_easy_init();
  if (!FoCurl) throw EvqFalhaHTTP("Não foi possível criar o cliente HTTP.");
}

TvqClienteHTTP::~TvqClienteHTTP() { curl_easy_cleanup(FoCurl); }

int TvqClienteHTTP::Get(const std::string& psURL, TvqArquivoDownload& pSaida) {
  CURL* h = FoCurl;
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
    throw EvqRedirecionamentoRecusado("O download de " + URLSemSenha(psURL) +
                                      " foi redirecionado para um endereço sem HTTPS" +
                                      (para ? " (" + URLSemSenha(para) + ")" : std::string()) +
                                      "; o redirecionamento foi recusado.");
  }
  if (rc != CURLE_OK) {
    const bool negociacao = rc == CURLE_SSL_CONNECT_ERROR || rc == CURLE_SSL_CIPHER || rc == CURLE_PEER_FAILED_VERIFICATION;
    throw EvqFalhaHTTP(erro[0] ? std::string(erro) : std::string(curl_easy_strerror(rc)), negociacao);
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return static_cast<int>(status);
}

int FacaGetHTTP(TvqClienteHTTP& pCliente, const std::string& psURL, TvqArquivoDownload& pSaida) {
  TProtocolosSeguros& p = pCliente.ProtocolosPermitidos;
  p = psTLS10 | psTLS11 | psTLS12;
  // At most five tries: each failed handshake removes one version or empties
  // the set. Other failures are final: a server that stalls or drops the
  // body would stall again, once per protocol set.
  for (;;) {
    try {
      pSaida.Reinicie();
      return pCliente.Get(psURL, pSaida);
    } catch (const EvqFalhaHTTP& e) {
      if (!e.NegociacaoTLS()) throw;
      if (p & psTLS12)
        p &= ~static_cast<unsigned>(psTLS12);
      else if (p & psTLS11)
        p &= ~static_cast<unsigned>(psTLS11);
      else if (p & psTLS10)
        p &= ~static_cast<unsigned>(psTLS10);
      else if (p != 0)
        p = 0;
      else
        throw;
    }
  }
}

bool BaixeArquivoHTTP(const std::string& psURL, const std::string& psDestino, const std::string& psUsuario,
                      const std::string& psSenha, const std::string& psProxyHost, int pnProxyPort) {
  std::lock_guard<std::recursive_mutex> trava(TravaOperacoesArquivo());
  std::string local = plat::CaminhoLocal(psDestino);
  auto barra = local.find_last_of('/');
  // A directory that cannot be made shows up as the file's creation error.
  if (barra != std::string::npos && barra > 0) plat::CrieDiretorios(local.substr(0, barra));
  TvqArquivoDownload saida(psDestino);
  THTTPHandler handler;
  TvqClienteHTTP cliente;
  if (pnProxyPort != 0 && !psProxyHost.empty()) {
    cliente.ProxyHost = psProxyHost;
    cliente.ProxyPort = pnProxyPort;
  }
  cliente.TimeoutConexaoMS = TimeoutTransferenciaMS();
  cliente.TimeoutSilencioMS = TimeoutTransferenciaMS();
  if (!EhUsuarioConvidado(psUsuario)) {
    handler.User = psUsuario;
    handler.Password = psSenha;
    cliente.Autenticacao = &handler;
  }
  int status = FacaGetHTTP(cliente, psURL, saida);
  if (status == 200) {
    saida.Conclua();
    return true;
  }
  std::string url = URLSemSenha(psURL);
  if (status == 401)
    throw EvqErroHTTP(status, "Erro de HTTP: " + std::to_string(status) + ", Acesso negado a " + url);
  throw EvqErroHTTP(status, "Erro de HTTP: " + std::to_string(status) + " no download de " + url);
}

}  // namespace vq
