// TCP reachability test with a connect time-out (Windows: through the sockets of this layer).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

#include "platform/platform.h"

namespace vq::plat {

bool TesteConexaoTCP(std::string_view host, std::uint16_t porta, int timeoutMs) {
  if (host.empty()) return false;
  const std::int64_t prazo = RelogioMs() + (timeoutMs > 0 ? timeoutMs : 1);
  try {
    // Every IPv4 address of the name in turn, as long as time is left.
    addrinfo dicas{};
    dicas.ai_family = AF_INET;
    dicas.ai_socktype = SOCK_STREAM;
    addrinfo* lista = nullptr;
    ResolvaIPv4("127.0.0.1");  // starts Winsock
    if (::getaddrinfo(std::string(host).c_str(), nullptr, &dicas, &lista) != 0 || !lista) return false;
    std::vector<std::uint32_t> ips;
    for (const addrinfo* a = lista; a; a = a->ai_next)
      ips.push_back(ntohl(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr));
    ::freeaddrinfo(lista);
    for (const std::uint32_t ip : ips) {
      const std::int64_t resta = prazo - RelogioMs();
      if (resta <= 0) return false;
      try {
        Socket s = ConecteTCP(ip, porta, static_cast<int>(resta));
        return true;
      } catch (const ErroSocket&) {
        // the next address
      }
    }
  } catch (const ErroSocket&) {
    // No Winsock: not reachable.
  }
  return false;
}

}  // namespace vq::plat
