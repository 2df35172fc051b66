// TCP reachability test with a connect time-out (non-blocking connect + poll).
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "platform/platform.h"

namespace vq::plat {

namespace {

// Closes the socket on every return path of ConecteUm.
struct DescritorSocket {
  int fd = -1;
  ~DescritorSocket() {
    if (fd >= 0) ::close(fd);
  }
};

// Tries one address with a non-blocking connect. Immediate success returns true. Otherwise it
// polls for writability until the deadline, and SO_ERROR then tells whether the connection came
// up.
bool ConecteUm(const addrinfo& destino, std::chrono::steady_clock::time_point prazo) {
  DescritorSocket s;
  s.fd = ::socket(destino.ai_family, destino.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, destino.ai_protocol);
  if (s.fd < 0) return false;
  if (::connect(s.fd, destino.ai_addr, destino.ai_addrlen) == 0) return true;
  if (errno != EINPROGRESS) return false;
  for (;;) {
    const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(prazo - std::chrono::steady_clock::now());
    // The deadline is shared by all addresses, so later addresses get only the time that is left.
    if (resta.count() <= 0) return false;
    pollfd p{s.fd, POLLOUT, 0};
    const int r = ::poll(&p, 1, static_cast<int>(resta.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    int erro = 0;
    socklen_t tamanho = sizeof erro;
    if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &erro, &tamanho) != 0) return false;
    return erro == 0;
  }
}

}  // namespace

bool TesteConexaoTCP(std::string_view host, std::uint16_t porta, int timeoutMs) {
  if (host.empty()) return false;
  // A timeout of zero or less becomes 1 ms.
  const auto prazo = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 1);
  addrinfo dicas{};
  dicas.ai_family = AF_INET;
  dicas.ai_socktype = SOCK_STREAM;
  addrinfo* lista = nullptr;
  const std::string nome(host);
  const std::string servico = std::to_string(porta);
  if (::getaddrinfo(nome.c_str(), servico.c_str(), &dicas, &lista) != 0 || !lista) return false;
  bool ok = false;
  // Addresses are tried in getaddrinfo's order until one connects.
  for (const addrinfo* a = lista; a && !ok; a = a->ai_next) ok = ConecteUm(*a, prazo);
  ::freeaddrinfo(lista);
  return ok;
}

}  // namespace vq::plat
