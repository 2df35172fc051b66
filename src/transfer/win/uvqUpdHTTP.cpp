// The HTTP(S) client on WinINet, and the extra certificate authority that
// this process's HTTPS downloads trust beside the system's store.
#include "transfer/uvqUpdHTTP.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/platform.h"
#include "support/uvqCurl.h"
#include "support/win/uvqCurl.h"
#include "transfer/uvqUpdArquivoDownload.h"

namespace vq {

namespace {

constexpr DWORD kBufferRede = 512 * 1024;
constexpr int kMaximoRedirecionamentos = 10;

std::mutex gTravaCA;
std::string gsArquivoCA;
std::vector<std::string> gAutoridadesDER;  // the extra authority, DER

std::vector<std::string> AutoridadesExtras() {
  std::lock_guard<std::mutex> t(gTravaCA);
  return gAutoridadesDER;
}

struct PartesURL {
  bool seguro = false;
  std::wstring host;
  INTERNET_PORT porta = 0;
  std::wstring caminho;  // path and query
  std::wstring usuario;
  std::wstring senha;
};

bool Analise(const std::string& psURL, PartesURL& p) {
  std::wstring url = inet::Larga(psURL);
  URL_COMPONENTSW c{};
  c.dwStructSize = sizeof c;
  c.dwSchemeLength = c.dwHostNameLength = c.dwUrlPathLength = c.dwExtraInfoLength = 1;
  c.dwUserNameLength = c.dwPasswordLength = 1;
  if (!InternetCrackUrlW(url.c_str(), 0, 0, &c)) return false;
  if (c.nScheme != INTERNET_SCHEME_HTTP && c.nScheme != INTERNET_SCHEME_HTTPS) return false;
  p.seguro = c.nScheme == INTERNET_SCHEME_HTTPS;
  p.host.assign(c.lpszHostName, c.dwHostNameLength);
  p.porta = c.nPort;
  p.caminho.assign(c.lpszUrlPath ? c.lpszUrlPath : L"", c.lpszUrlPath ? c.dwUrlPathLength : 0);
  if (p.caminho.empty()) p.caminho = L"/";
  if (c.lpszExtraInfo) {
    std::wstring extra(c.lpszExtraInfo, c.dwExtraInfoLength);
    p.caminho += extra.substr(0, extra.find(L'#'));
  }
  if (c.lpszUserName) p.usuario.assign(c.lpszUserName, c.dwUserNameLength);
  if (c.lpszPassword) p.senha.assign(c.lpszPassword, c.dwPasswordLength);
  return !p.host.empty();
}

std::wstring TextoCabecalho(HINTERNET h, DWORD pnQual) {
  DWORD tamanho = 0;
  HttpQueryInfoW(h, pnQual, nullptr, &tamanho, nullptr);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || tamanho == 0) return {};
  std::wstring r(tamanho / sizeof(wchar_t) + 1, L'\0');
  if (!HttpQueryInfoW(h, pnQual, r.data(), &tamanho, nullptr)) return {};
  r.resize(tamanho / sizeof(wchar_t));
  return r;
}

// Errors of the secure channel itself: another protocol set may mend them.
bool EhNegociacao(DWORD e) {
  return e == ERROR_INTERNET_SECURITY_CHANNEL_ERROR || e == ERROR_INTERNET_FORTEZZA_LOGIN_NEEDED;
}

[[noreturn]] void FalheRequisicao(DWORD e, const std::string& psURL) {
  std::string texto = inet::TextoErro(e);
  if (e == ERROR_INTERNET_INVALID_CA || e == ERROR_INTERNET_SEC_CERT_CN_INVALID ||
      e == ERROR_INTERNET_SEC_CERT_DATE_INVALID || e == ERROR_INTERNET_SEC_INVALID_CERT ||
      e == ERROR_INTERNET_SEC_CERT_ERRORS)
    texto = "Certificado do servidor recusado em " + URLSemSenha(psURL) + ": " + texto;
  throw EvqFalhaHTTP(texto, EhNegociacao(e));
}

}  // namespace

void DefinaArquivoCAExtra(std::string_view psCaminho) {
  if (psCaminho.empty()) {
    std::lock_guard<std::mutex> t(gTravaCA);
    gsArquivoCA.clear();
    gAutoridadesDER.clear();
    return;
  }
  std::string bytes;
  try {
    bytes = plat::LeiaArquivo(psCaminho);
  } catch (const plat::ErroArquivo& e) {
    throw EvqCertificadoInvalido("Não foi possível ler o certificado \"" + std::string(psCaminho) + "\": " + e.what());
  }
  std::string der = inet::DERDoCertificado(CertificadoPEM(bytes, psCaminho));
  std::lock_guard<std::mutex> t(gTravaCA);
  gsArquivoCA = std::string(psCaminho);
  gAutoridadesDER = {std::move(der)};
}

std::string ArquivoCAExtra() {
  std::lock_guard<std::mutex> t(gTravaCA);
  return gsArquivoCA;
}

struct TvqClienteHTTP::Sessao {
  inet::Handle internet;
  std::wstring proxy;  // the proxy the handle was opened with
};

TvqClienteHTTP::TvqClienteHTTP() : FoSessao(std::make_unique<Sessao>()) {}

TvqClienteHTTP::~TvqClienteHTTP() = default;

int TvqClienteHTTP::Get(const std::string& psURL, TvqArquivoDownload& pSaida) {
  // The configured proxy takes every host; without one the system's proxy
  // settings do not apply either.
  std::wstring proxy = ProxyPort != 0 && !ProxyHost.empty() ? inet::Larga(ProxyHost + ":" + std::to_string(ProxyPort))
                                                            : std::wstring();
  if (!FoSessao->internet || FoSessao->proxy != proxy) {
    FoSessao->internet = inet::Handle(InternetOpenW(L"vqLoaderQX",
                                                    proxy.empty() ? INTERNET_OPEN_TYPE_DIRECT : INTERNET_OPEN_TYPE_PROXY,
                                                    proxy.empty() ? nullptr : proxy.c_str(), nullptr, 0));
    if (!FoSessao->internet) throw EvqFalhaHTTP("Não foi possível criar o cliente HTTP.");
    FoSessao->proxy = proxy;
  }
  std::string usuario, senha;
  if (Autenticacao) {
    bool abortar = false, persistir = false;
    Autenticacao->OnAuth(usuario, senha, abortar, persistir);
  }
  // A download that began encrypted stays encrypted: a redirect from HTTPS
  // to plain HTTP would let anyone on the way replace the file. Redirects
  // are therefore followed here, not by WinINet.
  std::string url = psURL;
  bool comecouSeguro = false;
  for (int salto = 0;; ++salto) {
    PartesURL p;
    if (!Analise(url, p)) throw EvqFalhaHTTP("URL inválida: " + URLSemSenha(url));
    if (salto == 0) comecouSeguro = p.seguro;
    std::wstring wUsuario = Autenticacao ? inet::Larga(usuario) : p.usuario;
    std::wstring wSenha = Autenticacao ? inet::Larga(senha) : p.senha;
    inet::Handle conexao(InternetConnectW(FoSessao->internet.get(), p.host.c_str(), p.porta,
                                          wUsuario.empty() ? nullptr : wUsuario.c_str(),
                                          wSenha.empty() ? nullptr : wSenha.c_str(), INTERNET_SERVICE_HTTP, 0, 0));
    if (!conexao) FalheRequisicao(GetLastError(), url);
    DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_COOKIES |
                  INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_NO_UI | INTERNET_FLAG_PRAGMA_NOCACHE;
    if (p.seguro) flags |= INTERNET_FLAG_SECURE;
    inet::Handle req(HttpOpenRequestW(conexao.get(), L"GET", p.caminho.c_str(), nullptr, nullptr, nullptr, flags, 0));
    if (!req) FalheRequisicao(GetLastError(), url);
    inet::DefinaTimeouts(req.get(), std::max(1, TimeoutConexaoMS), TimeoutSilencioMS, TimeoutSilencioMS);
    BOOL enviado = HttpSendRequestW(req.get(), nullptr, 0, nullptr, 0);
    if (!enviado && GetLastError() == ERROR_INTERNET_INVALID_CA && p.seguro &&
        inet::CadeiaAssinadaPorExtra(req.get(), p.host, AutoridadesExtras())) {
      // The chain ends in our own authority: this request alone may pass it.
      inet::AcrescenteFlagsSeguranca(req.get(), SECURITY_FLAG_IGNORE_UNKNOWN_CA);
      enviado = HttpSendRequestW(req.get(), nullptr, 0, nullptr, 0);
    }
    if (!enviado) FalheRequisicao(GetLastError(), url);

    DWORD status = 0, tamanho = sizeof status;
    if (!HttpQueryInfoW(req.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &tamanho, nullptr))
      FalheRequisicao(GetLastError(), url);
    if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
      std::wstring local = TextoCabecalho(req.get(), HTTP_QUERY_LOCATION);
      if (!local.empty()) {
        if (salto >= kMaximoRedirecionamentos)
          throw EvqFalhaHTTP("Redirecionamentos demais no download de " + URLSemSenha(psURL) + ".");
        std::wstring base = inet::Larga(url);
        DWORD n = 0;
        InternetCombineUrlW(base.c_str(), local.c_str(), nullptr, &n, ICU_NO_ENCODE);
        std::wstring combinada(n + 1, L'\0');
        if (!InternetCombineUrlW(base.c_str(), local.c_str(), combinada.data(), &n, ICU_NO_ENCODE))
          combinada = local;
        else
          combinada.resize(n);
        std::string proxima = inet::Estreita(combinada);
        PartesURL q;
        if (comecouSeguro && (!Analise(proxima, q) || !q.seguro))
          throw EvqRedirecionamentoRecusado(TextoRedirecionamentoRecusado(psURL, proxima));
        url = proxima;
        continue;
      }
    }
    if (status != 200) return static_cast<int>(status);

    // Only the body of a 200 response is the file.
    std::vector<char> buffer(kBufferRede);
    std::uint64_t recebidos = 0;
    for (;;) {
      DWORD lidos = 0;
      if (!InternetReadFile(req.get(), buffer.data(), kBufferRede, &lidos)) FalheRequisicao(GetLastError(), url);
      if (lidos == 0) break;
      recebidos += lidos;
      if (!pSaida.Escreva(buffer.data(), lidos)) break;
    }
    pSaida.VerifiqueErro();
    std::wstring declarado = TextoCabecalho(req.get(), HTTP_QUERY_CONTENT_LENGTH);
    if (!declarado.empty()) {
      std::uint64_t esperado = std::wcstoull(declarado.c_str(), nullptr, 10);
      if (recebidos < esperado)
        throw EvqFalhaHTTP("A transferência terminou com " + std::to_string(esperado - recebidos) +
                           " bytes por receber.");
    }
    return 200;
  }
}

}  // namespace vq
