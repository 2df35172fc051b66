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

std::wstring Base64(const std::string& psBytes) {
  DWORD n = 0;
  const DWORD tipo = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  CryptBinaryToStringW(reinterpret_cast<const BYTE*>(psBytes.data()), static_cast<DWORD>(psBytes.size()), tipo,
                       nullptr, &n);
  std::wstring r(n, L'\0');
  if (!CryptBinaryToStringW(reinterpret_cast<const BYTE*>(psBytes.data()), static_cast<DWORD>(psBytes.size()), tipo,
                            r.data(), &n))
    return {};
  r.resize(n);
  return r;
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

// The system chooses the TLS versions itself (ProtocolosPermitidos has no
// WinINet setting): another try would offer the same, so no failure is a
// reason to narrow the set.
bool EhNegociacao(DWORD) { return false; }

// The texts of the Linux build's transfer library, where it has one.
[[noreturn]] void FalheRequisicao(DWORD e) { throw EvqFalhaHTTP(inet::TextoErro(e), EhNegociacao(e)); }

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
    if (!Analise(url, p)) throw EvqFalhaHTTP("URL using bad/illegal format or missing URL");
    if (salto == 0) comecouSeguro = p.seguro;
    std::wstring wUsuario = Autenticacao ? inet::Larga(usuario) : p.usuario;
    std::wstring wSenha = Autenticacao ? inet::Larga(senha) : p.senha;
    // WinINet would send credentials it once used to the same server on its
    // own: requests go without them, and they are added only when asked.
    inet::Handle conexao(
        InternetConnectW(FoSessao->internet.get(), p.host.c_str(), p.porta, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
    if (!conexao) FalheRequisicao(GetLastError());
    auto requisicao = [&](const std::wstring& psCabecalhos, bool pbAutenticacaoDoSistema) {
      HINTERNET c = conexao.get();
      inet::Handle outra;
      if (pbAutenticacaoDoSistema) {
        outra = inet::Handle(InternetConnectW(FoSessao->internet.get(), p.host.c_str(), p.porta, wUsuario.c_str(),
                                              wSenha.c_str(), INTERNET_SERVICE_HTTP, 0, 0));
        if (!outra) FalheRequisicao(GetLastError());
        c = outra.get();
      }
      DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_COOKIES |
                    INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_NO_UI | INTERNET_FLAG_PRAGMA_NOCACHE;
      if (!pbAutenticacaoDoSistema) flags |= INTERNET_FLAG_NO_AUTH;
      if (p.seguro) flags |= INTERNET_FLAG_SECURE;
      inet::Handle req(HttpOpenRequestW(c, L"GET", p.caminho.c_str(), nullptr, nullptr, nullptr, flags, 0));
      if (!req) FalheRequisicao(GetLastError());
      inet::DefinaTimeouts(req.get(), std::max(1, TimeoutConexaoMS), TimeoutSilencioMS, TimeoutSilencioMS);
      auto envie = [&] {
        return HttpSendRequestW(req.get(), psCabecalhos.empty() ? nullptr : psCabecalhos.c_str(),
                                static_cast<DWORD>(psCabecalhos.size()), nullptr, 0);
      };
      BOOL enviado = envie();
      DWORD erro = enviado ? 0 : GetLastError();
      std::string folha;
      if (!enviado && p.seguro && inet::EhFalhaDeAutoridade(erro) &&
          inet::ServidorAssinadoPorExtra(FoSessao->internet.get(), p.host, p.porta, p.caminho, AutoridadesExtras(),
                                         folha)) {
        // The chain ends in our own authority: this request alone may pass
        // it, and its connection is not kept for a later one.
        inet::AcrescenteFlagsSeguranca(req.get(), inet::kFlagsAutoridadeExtra);
        HttpAddRequestHeadersW(req.get(), L"Connection: close\r\n", static_cast<DWORD>(-1),
                               HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE);
        enviado = envie();
        erro = enviado ? 0 : GetLastError();
        if (enviado && !inet::MesmaFolha(req.get(), folha)) erro = ERROR_INTERNET_INVALID_CA;
      }
      if (erro != 0) FalheRequisicao(erro);
      // The request first in line to close: it is its connection's child.
      return std::make_pair(std::move(outra), std::move(req));
    };
    auto [conexaoAutenticada, req] = requisicao(L"", false);

    DWORD status = 0, tamanho = sizeof status;
    if (!HttpQueryInfoW(req.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &tamanho, nullptr))
      FalheRequisicao(GetLastError());
    if (status == 401 && !wUsuario.empty()) {
      // The server asks: Basic is answered here, other schemes by WinINet.
      std::wstring desafio = TextoCabecalho(req.get(), HTTP_QUERY_WWW_AUTHENTICATE);
      const bool basica = _wcsnicmp(desafio.c_str(), L"Basic", 5) == 0;
      std::wstring cabecalho;
      if (basica) cabecalho = L"Authorization: Basic " + Base64(inet::Estreita(wUsuario + L":" + wSenha)) + L"\r\n";
      auto nova = requisicao(cabecalho, !basica);
      req.Feche();
      conexaoAutenticada = std::move(nova.first);
      req = std::move(nova.second);
      tamanho = sizeof status;
      if (!HttpQueryInfoW(req.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &tamanho, nullptr))
        FalheRequisicao(GetLastError());
    }
    if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
      std::wstring local = TextoCabecalho(req.get(), HTTP_QUERY_LOCATION);
      if (!local.empty()) {
        if (salto >= kMaximoRedirecionamentos)
          throw EvqFalhaHTTP("Maximum (" + std::to_string(kMaximoRedirecionamentos) + ") redirects followed");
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

    // Only the body of a 200 response is the file, and no more of it than
    // the server announced.
    std::wstring declarado = TextoCabecalho(req.get(), HTTP_QUERY_CONTENT_LENGTH);
    const bool temTamanho = !declarado.empty();
    const std::uint64_t esperado = temTamanho ? std::wcstoull(declarado.c_str(), nullptr, 10) : 0;
    std::vector<char> buffer(kBufferRede);
    std::uint64_t recebidos = 0;
    while (!temTamanho || recebidos < esperado) {
      DWORD lidos = 0;
      if (!InternetReadFile(req.get(), buffer.data(), kBufferRede, &lidos)) FalheRequisicao(GetLastError());
      if (lidos == 0) break;
      if (temTamanho && lidos > esperado - recebidos) lidos = static_cast<DWORD>(esperado - recebidos);
      recebidos += lidos;
      if (!pSaida.Escreva(buffer.data(), lidos)) break;
    }
    pSaida.VerifiqueErro();
    if (temTamanho) {
      if (recebidos < esperado)
        throw EvqFalhaHTTP("transfer closed with " + std::to_string(esperado - recebidos) +
                           " bytes remaining to read");
    }
    return 200;
  }
}

}  // namespace vq
