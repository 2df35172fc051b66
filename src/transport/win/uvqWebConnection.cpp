// The HTTP(S) transport to an application server over WinINet, and the
// extra certificate authorities of its TLS connections.
#include "transport/uvqWebConnection.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>

#include "platform/platform.h"
#include "support/uvqCurl.h"
#include "support/uvqUpdException.h"
#include "support/uvqUpdTexto.h"
#include "support/win/uvqCurl.h"

namespace vq {

namespace {

// The same texts as the Linux build's transfer library gives.
constexpr const char* kFalhaInicio = "Failed initialization";
constexpr const char* kTempoEsgotado = "Timeout was reached";

// Guards the installed-certificate list, which any thread may install into, clear or copy.
std::mutex gTravaCertificados;
std::vector<std::string>& Certificados() {  // DER
  // A function-local static, holding each installed certificate as DER bytes.
  static std::vector<std::string> lista;
  return lista;
}

// Hands out a copy taken under the lock, so the TLS check that uses it runs without holding the
// lock.
std::vector<std::string> CopiaCertificados() {
  std::lock_guard<std::mutex> trava(gTravaCertificados);
  return Certificados();
}

// Every value of a response header that may repeat.
std::vector<std::string> ValoresCabecalho(HINTERNET h, DWORD pnQual) {
  std::vector<std::string> r;
  for (DWORD indice = 0;;) {
    DWORD atual = indice;
    DWORD tamanho = 0;
    // The first call passes no buffer and only learns the size needed for the value at this index.
    HttpQueryInfoW(h, pnQual, nullptr, &tamanho, &atual);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || tamanho == 0) break;
    // One extra character leaves room for the terminating null.
    std::wstring texto(tamanho / sizeof(wchar_t) + 1, L'\0');
    atual = indice;
    if (!HttpQueryInfoW(h, pnQual, texto.data(), &tamanho, &atual)) break;
    // Trims to the length reported, converting it with the same byte-to-character division.
    texto.resize(tamanho / sizeof(wchar_t));
    r.push_back(inet::Estreita(texto));
    // Stops when WinINet no longer advances the index (the last value) or after more than 1000
    // values.
    if (atual == indice || r.size() > 1000) break;
    indice = atual;
  }
  return r;
}

}  // namespace

void InstaleCertificadoRaiz(const std::string& psArquivo) {
  // A missing file is ignored without error.
  if (!plat::ArquivoExiste(psArquivo)) return;
  const std::string bytes = plat::LeiaArquivo(psArquivo);
  // Converts a PEM or DER file to DER bytes.
  std::string der = inet::DERDoCertificado(bytes);
  PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                  static_cast<DWORD>(der.size()));
  // Bytes that do not form a certificate are ignored; the context serves only this check and is
  // freed at once.
  if (!c) return;
  CertFreeCertificateContext(c);
  std::lock_guard<std::mutex> trava(gTravaCertificados);
  // The same certificate installed twice is kept once.
  if (std::find(Certificados().begin(), Certificados().end(), der) == Certificados().end())
    Certificados().push_back(std::move(der));
}

void EsquecaCertificadosInstalados() {
  std::lock_guard<std::mutex> trava(gTravaCertificados);
  Certificados().clear();
}

// ---------------------------------------------------------------- transport

struct TTransporteWeb::Sessao {
  inet::Handle internet;
  inet::Handle conexao;
};

TTransporteWeb::TTransporteWeb(TWebConnection& poConexao) : FoConexao(poConexao) {}
TTransporteWeb::~TTransporteWeb() = default;

// Disconnecting also drops the cookies, so a new session sends none of the old ones.
void TTransporteWeb::SetConnected(bool pbConectado) {
  if (!pbConectado) {
    FResposta.reset();
    FInetConnect.reset();
    FCookies.clear();
    return;
  }
  // Nothing is opened while AppServer() is not empty or while a session already exists.
  if (!FoConexao.AppServer().EhVazio() || FInetConnect) return;
  auto sessao = std::make_unique<Sessao>();
  std::wstring agente = inet::Larga(FoConexao.Agent());
  std::wstring proxy = inet::Larga(FoConexao.Proxy());
  std::wstring semProxy = inet::Larga(FoConexao.ProxyByPass());
  // With no proxy the connection goes direct; the bypass list is passed only together with a
  // proxy.
  sessao->internet = inet::Handle(InternetOpenW(agente.c_str(),
                                                proxy.empty() ? INTERNET_OPEN_TYPE_DIRECT : INTERNET_OPEN_TYPE_PROXY,
                                                proxy.empty() ? nullptr : proxy.c_str(),
                                                proxy.empty() || semProxy.empty() ? nullptr : semProxy.c_str(), 0));
  if (!sessao->internet) throw Excecao(inet::TextoErro(GetLastError()));
  std::wstring host = inet::Larga(FoConexao.URLHost());
  std::wstring usuario = inet::Larga(FoConexao.UserName());
  std::wstring senha = inet::Larga(FoConexao.Password());
  // Credentials go to WinINet only when a user name is set; otherwise both are null.
  sessao->conexao = inet::Handle(InternetConnectW(sessao->internet.get(), host.c_str(), FoConexao.URLPort(),
                                                  usuario.empty() ? nullptr : usuario.c_str(),
                                                  usuario.empty() ? nullptr : senha.c_str(), INTERNET_SERVICE_HTTP, 0, 0));
  if (!sessao->conexao) throw Excecao(inet::TextoErro(GetLastError()));
  FInetConnect = std::move(sessao);
}

std::int32_t TTransporteWeb::Send(const PDataBlock& pBloco) {
  if (!FInetConnect) throw Excecao(kFalhaInicio);
  auto resposta = std::make_unique<Resposta>();
  // Contexts increase with each Send; Receive hands out the answer only for the latest one.
  resposta->contexto = ++FnUltimoContexto;
  resposta->montador.SetTamanhoMaximo(FoConexao.TamanhoMaximoBloco());

  const bool seguro = FoConexao.URLScheme() == 4;
  std::wstring site = inet::Larga(FoConexao.URLSite().empty() ? std::string("/") : FoConexao.URLSite());
  const TimeoutsInternet t = TimeoutsInternetProcesso();
  // Without a setting the default applies: no server holds the caller forever.
  const int espera = std::max(t.envioMs, t.recepcaoMs) > 0 ? std::max(t.envioMs, t.recepcaoMs) : kTimeoutInternetPadraoMS;
  // WinINet's own cookie store stays out: the session cookie goes by hand.
  auto abra = [&](bool pbManter) {
    DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI |
                  INTERNET_FLAG_PRAGMA_NOCACHE;
    if (pbManter) flags |= INTERNET_FLAG_KEEP_CONNECTION;
    if (seguro) flags |= INTERNET_FLAG_SECURE;
    inet::Handle h(HttpOpenRequestW(FInetConnect->conexao.get(), L"POST", site.c_str(), L"HTTP/1.1", nullptr, nullptr,
                                    flags, 0));
    if (!h) throw Excecao(inet::TextoErro(GetLastError()));
    // The connect time-out is passed as set; send and receive fall back to the wait when theirs is
    // 0.
    inet::DefinaTimeouts(h.get(), t.conexaoMs, t.envioMs > 0 ? t.envioMs : espera, t.recepcaoMs > 0 ? t.recepcaoMs : espera);
    return h;
  };
  // The first attempt keeps the connection alive for later requests.
  inet::Handle req = abra(true);

  std::string cabecalhos = "Accept: application/octet-stream\r\nCache-Control: no-cache\r\n";
  std::string cookies;
  // Cookies go out as "a=1; b=2" in name order, since the map keeps its keys sorted.
  for (const auto& [nome, valor] : FCookies) cookies += (cookies.empty() ? "" : "; ") + nome + "=" + valor;
  if (!cookies.empty()) cabecalhos += "Cookie: " + cookies + "\r\n";
  std::wstring wCabecalhos = inet::Larga(cabecalhos);

  void* dados = const_cast<std::uint8_t*>(pBloco->Buffer());
  // The body is the whole block, header and payload.
  const DWORD tamanho = static_cast<DWORD>(pBloco->PayloadSize() + kTamanhoCabecalhoBloco);
  auto envie = [&] {
    return HttpSendRequestW(req.get(), wCabecalhos.c_str(), static_cast<DWORD>(wCabecalhos.size()), dados, tamanho);
  };
  const std::int64_t inicio = plat::RelogioMs();
  // Some WinINets report an expired wait as an aborted connection: the time
  // that passed tells them apart.
  auto texto = [&](DWORD e) {
    // An abort within 50 ms of the wait counts as a time-out: with a 60000 ms wait, an abort after
    // 59960 ms gives the time-out text.
    const bool esgotou = e == ERROR_INTERNET_TIMEOUT ||
                         (e == ERROR_INTERNET_CONNECTION_ABORTED && plat::RelogioMs() - inicio >= espera - 50);
    return esgotou ? std::string(kTempoEsgotado) : inet::TextoErro(e);
  };
  BOOL ok = envie();
  DWORD erro = ok ? 0 : GetLastError();
  std::string folha;
  // The retry happens only for HTTPS requests refused for their authority whose chain ends in an
  // installed certificate; that check fills folha with the server's leaf certificate.
  if (!ok && seguro && inet::EhFalhaDeAutoridade(erro) &&
      inet::ServidorAssinadoPorExtra(FInetConnect->internet.get(), inet::Larga(FoConexao.URLHost()),
                                     FoConexao.URLPort(), site, CopiaCertificados(), folha)) {
    // The chain ends in an installed authority: this request alone may pass
    // it, and its connection is not kept for a later one, which checks afresh.
    req = abra(false);
    inet::AcrescenteFlagsSeguranca(req.get(), inet::kFlagsAutoridadeExtra);
    HttpAddRequestHeadersW(req.get(), L"Connection: close\r\n", static_cast<DWORD>(-1),
                           HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE);
    ok = envie();
    erro = ok ? 0 : GetLastError();
    // The leaf seen on the retry must be the one checked above; any other is reported as an
    // invalid authority.
    if (ok && !inet::MesmaFolha(req.get(), folha)) erro = ERROR_INTERNET_INVALID_CA;
  }
  // Send and retry failures throw from Send itself and are not kept for Receive.
  if (erro != 0) throw Excecao(texto(erro));

  DWORD status = 0, n = sizeof status;
  // When the status cannot be read it stays 0, which Receive does not treat as an error.
  if (HttpQueryInfoW(req.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &n, nullptr))
    resposta->status = static_cast<long>(status);
  std::vector<std::string> frase = ValoresCabecalho(req.get(), HTTP_QUERY_STATUS_TEXT);
  if (!frase.empty()) resposta->textoStatus = frase.front();

  std::vector<char> buffer(64 * 1024);
  for (;;) {
    DWORD lidos = 0;
    if (!InternetReadFile(req.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &lidos))
      throw Excecao(texto(GetLastError()));
    if (lidos == 0) break;
    if (resposta->falha) continue;  // the rest is drained, not kept
    try {
      resposta->montador.Acrescente(buffer.data(), lidos);
    } catch (...) {
      // The assembler's error is kept for Receive to raise; reading stops at once, so no later
      // read is appended.
      resposta->falha = std::current_exception();
      break;
    }
  }
  // The session the server named in a cookie goes back with every later request.
  for (const std::string& linha : ValoresCabecalho(req.get(), HTTP_QUERY_SET_COOKIE)) {
    std::string_view valor = linha;
    while (!valor.empty() && valor.front() == ' ') valor.remove_prefix(1);
    valor = valor.substr(0, valor.find_first_of(";\r\n"));
    const std::size_t igual = valor.find('=');
    // A value without "=" names no cookie and is skipped.
    if (igual == std::string_view::npos) continue;
    FCookies[std::string(valor.substr(0, igual))] = std::string(valor.substr(igual + 1));
  }
  // Replaces any earlier answer that was never received.
  FResposta = std::move(resposta);
  return FResposta->contexto;
}

// ---------------------------------------------------------------- connection

bool TWebConnection::DividaURL(const std::string& psURL, PartesURL& pPartes) {
  std::wstring url = inet::Larga(psURL);
  URL_COMPONENTSW c{};
  c.dwStructSize = sizeof c;
  // Non-zero lengths with null pointers make InternetCrackUrlW return pointers into url instead of
  // copying each part.
  c.dwSchemeLength = c.dwHostNameLength = c.dwUrlPathLength = c.dwExtraInfoLength = 1;
  if (!InternetCrackUrlW(url.c_str(), 0, 0, &c)) return false;
  // Schemes other than http and https leave the scheme empty, which SetURL rejects.
  pPartes.esquema = c.nScheme == INTERNET_SCHEME_HTTP ? "HTTP" : c.nScheme == INTERNET_SCHEME_HTTPS ? "HTTPS" : "";
  pPartes.site = c.lpszUrlPath ? inet::Estreita(std::wstring_view(c.lpszUrlPath, c.dwUrlPathLength)) : "";
  if (pPartes.site.empty()) pPartes.site = "/";
  if (c.lpszExtraInfo) {
    std::string extra = inet::Estreita(std::wstring_view(c.lpszExtraInfo, c.dwExtraInfoLength));
    // A fragment is dropped, and a bare "?" with no query is not appended.
    extra = extra.substr(0, extra.find('#'));
    if (extra.size() > 1) pPartes.site += extra;  // "?" and the query
  }
  pPartes.host = c.lpszHostName ? inet::Estreita(std::wstring_view(c.lpszHostName, c.dwHostNameLength)) : "";
  // When the URL names no port, WinINet gives the scheme's default here.
  pPartes.porta = c.nPort;
  return true;
}

}  // namespace vq
