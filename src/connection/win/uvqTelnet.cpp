// The HTTP GET of the reachability probe, on WinINet.
#include "connection/uvqTelnet.h"

#include <stdexcept>

#include "support/win/uvqCurl.h"

namespace vq {

// Parses the URL and opens the connection once, then returns a function that makes one GET per
// call on that connection; a bad URL or a failed open or connect throws here, before any request
// is made.
std::function<long()> TvqHTTPSProbeClient::PrepareGET() const {
  std::wstring url = inet::Larga(FsEndereco);
  URL_COMPONENTSW c{};
  c.dwStructSize = sizeof c;
  // Non-zero lengths with null buffers make InternetCrackUrlW point into url instead of copying,
  // so host and path are copied into their own strings on the next lines.
  c.dwHostNameLength = c.dwUrlPathLength = c.dwExtraInfoLength = 1;
  if (!InternetCrackUrlW(url.c_str(), 0, 0, &c)) throw std::runtime_error("URL inválida");
  const bool seguro = c.nScheme == INTERNET_SCHEME_HTTPS;
  std::wstring host(c.lpszHostName, c.dwHostNameLength);
  // An address without a path asks for "/".
  std::wstring caminho = c.lpszUrlPath && c.dwUrlPathLength ? std::wstring(c.lpszUrlPath, c.dwUrlPathLength) : L"/";
  // No proxy, whatever the system's settings say.
  struct Sessao {
    inet::Handle internet;
    inet::Handle conexao;  // declared last: closed first
  };
  // Shared by the returned function, so both handles outlive this call and live as long as any
  // copy of the function.
  auto sessao = std::make_shared<Sessao>();
  sessao->internet = inet::Handle(InternetOpenW(L"vqLoaderQX", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
  if (!sessao->internet) throw std::runtime_error("InternetOpen");
  sessao->conexao = inet::Handle(
      InternetConnectW(sessao->internet.get(), host.c_str(), c.nPort, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
  if (!sessao->conexao) throw std::runtime_error("InternetConnect");
  // Each request is bounded, so a silent server cannot keep the worker
  // (and the process) alive long after the probe gave up.
  const int limite = (FnTimeoutMS > 0 ? FnTimeoutMS : 0) + 2000;
  return [sessao, seguro, caminho, limite]() -> long {
    DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI |
                  INTERNET_FLAG_NO_AUTH;
    if (seguro)
      flags |= INTERNET_FLAG_SECURE | INTERNET_FLAG_IGNORE_CERT_CN_INVALID | INTERNET_FLAG_IGNORE_CERT_DATE_INVALID;
    inet::Handle req(
        HttpOpenRequestW(sessao->conexao.get(), L"GET", caminho.c_str(), nullptr, nullptr, nullptr, flags, 0));
    if (!req) throw std::runtime_error("HttpOpenRequest");
    inet::DefinaTimeouts(req.get(), limite, limite, limite);
    // Only reachability is tested: any server certificate will do.
    if (seguro)
      inet::AcrescenteFlagsSeguranca(req.get(), SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_WRONG_USAGE |
                                                    SECURITY_FLAG_IGNORE_REVOCATION |
                                                    SECURITY_FLAG_IGNORE_CERT_CN_INVALID |
                                                    SECURITY_FLAG_IGNORE_CERT_DATE_INVALID);
    if (!HttpSendRequestW(req.get(), nullptr, 0, nullptr, 0)) throw std::runtime_error("GET falhou");
    DWORD codigo = 0, tamanho = sizeof codigo;
    // HTTP_QUERY_FLAG_NUMBER makes the status arrive as a DWORD in codigo, e.g. 200, rather than
    // as text.
    if (!HttpQueryInfoW(req.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &codigo, &tamanho, nullptr))
      throw std::runtime_error("GET falhou");
    char descarte[4096];
    DWORD lidos = 0;
    // The body is read and thrown away until the end or a read error; the status already taken is
    // returned either way.
    while (InternetReadFile(req.get(), descarte, sizeof descarte, &lidos) && lidos > 0) {
    }
    return static_cast<long>(codigo);
  };
}

}  // namespace vq
