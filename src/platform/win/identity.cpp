// Host name, address resolution, user, documents folder and network adapters on Windows.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <shlobj.h>

#include <mutex>
#include <vector>

#include "platform/platform.h"
#include "platform/win/texto_win.h"

namespace vq::plat {

namespace {

// Winsock is started once per process and left running until it ends.
bool WinsockPronto() {
  // C++ runs this initializer only once, even with concurrent first callers. A failed WSAStartup
  // is remembered, so every later call returns false without trying again.
  static const bool pronto = [] {
    WSADATA dados{};
    return ::WSAStartup(MAKEWORD(2, 2), &dados) == 0;
  }();
  return pronto;
}

// Converts only IPv4 addresses. A null pointer or any other address family gives an empty string.
std::string Ipv4Texto(const sockaddr* sa) {
  if (!sa || sa->sa_family != AF_INET) return {};
  char buf[INET_ADDRSTRLEN] = {};
  const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
  if (!::inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf)) return {};
  return buf;
}

// Expects the address in network byte order, as stored in s_addr.
std::string Ipv4Texto(std::uint32_t rede) {
  in_addr a{};
  a.s_addr = rede;
  char buf[INET_ADDRSTRLEN] = {};
  if (!::inet_ntop(AF_INET, &a, buf, sizeof buf)) return {};
  return buf;
}

}  // namespace

std::string NomeHost() {
  if (!WinsockPronto()) return {};
  // gethostname is offered only 64 bytes, so the zeroed last byte always terminates the string.
  char buf[65] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

Resolucao ResolvaNome(std::string_view host) {
  Resolucao r;
  if (host.empty() || !WinsockPronto()) return r;
  addrinfoW dicas{};
  dicas.ai_family = AF_INET;
  dicas.ai_socktype = SOCK_STREAM;
  dicas.ai_flags = AI_CANONNAME;
  addrinfoW* lista = nullptr;
  // Only the first entry of the result list is used. On failure or an empty list, both fields stay
  // empty.
  if (::GetAddrInfoW(Largo(host).c_str(), nullptr, &dicas, &lista) != 0 || !lista) return r;
  r.ip = Ipv4Texto(lista->ai_addr);
  if (lista->ai_canonname) r.nomeOficial = Estreito(lista->ai_canonname);
  ::FreeAddrInfoW(lista);
  return r;
}

std::string UsuarioAtual() {
  wchar_t buf[256] = {};
  DWORD n = 256;
  // On success n includes the terminating null, so only n - 1 characters are kept.
  if (!::GetUserNameW(buf, &n) || n == 0) return {};
  return Estreito(std::wstring_view(buf, n - 1));
}

std::string PastaDocumentos() {
  wchar_t* caminho = nullptr;
  std::string r;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &caminho)) && caminho) r = Estreito(caminho);
  ::CoTaskMemFree(caminho);
  // Falls back to USERPROFILE when the known folder is missing or is not a directory. Returns
  // empty when neither exists.
  if (!r.empty() && DiretorioExiste(r)) return r;
  if (auto perfil = VariavelAmbiente("USERPROFILE"); perfil && DiretorioExiste(*perfil)) return *perfil;
  return {};
}

std::vector<Adaptador> Adaptadores() {
  std::vector<Adaptador> lista;
  // The first try uses 16 KiB. On overflow the call writes the size it needs into tamanho, so the
  // next try resizes to that size.
  ULONG tamanho = 16 * 1024;
  std::vector<unsigned char> buf;
  ULONG r = ERROR_BUFFER_OVERFLOW;
  const ULONG opcoes = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  // The list may grow between the two calls: a few tries.
  for (int tentativa = 0; tentativa < 4 && r == ERROR_BUFFER_OVERFLOW; ++tentativa) {
    buf.resize(tamanho);
    r = ::GetAdaptersAddresses(AF_INET, opcoes, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()),
                               &tamanho);
  }
  // If all four tries overflow, r is still ERROR_BUFFER_OVERFLOW and an empty list is returned.
  if (r != NO_ERROR) return lista;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
    // Only the first unicast address of each non-loopback adapter is reported.
    if (a->IfType == IF_TYPE_SOFTWARE_LOOPBACK || !a->FirstUnicastAddress) continue;
    const IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress;
    Adaptador ad;
    ad.ip = Ipv4Texto(u->Address.lpSockaddr);
    ULONG mascara = 0;
    // For example, prefix length 24 gives 255.255.255.0. If the conversion fails, the mask stays
    // empty.
    if (::ConvertLengthToIpv4Mask(u->OnLinkPrefixLength, &mascara) == NO_ERROR) ad.mascara = Ipv4Texto(mascara);
    if (ad.ip.empty() || ad.ip == "0.0.0.0") continue;
    lista.push_back(std::move(ad));
  }
  return lista;
}

}  // namespace vq::plat
