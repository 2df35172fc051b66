// Blocking IPv4 TCP sockets, readiness waits and a wake-up signal (POSIX).
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"

namespace vq::plat {

namespace {

std::string TextoIp(std::uint32_t ip, std::uint16_t porta) {
  return std::to_string((ip >> 24) & 0xFF) + "." + std::to_string((ip >> 16) & 0xFF) + "." +
         std::to_string((ip >> 8) & 0xFF) + "." + std::to_string(ip & 0xFF) + ":" +
         std::to_string(porta);
}

[[noreturn]] void FalheSocket(const std::string& oque, int codigo) {
  // The message reads "what: error text (code)", and the errno value travels with the exception.
  throw ErroSocket(oque + ": " + std::strerror(codigo) + " (" + std::to_string(codigo) + ")", codigo);
}

// ip and porta are taken in host order and converted to network order here.
sockaddr_in EnderecoIPv4(std::uint32_t ip, std::uint16_t porta) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(porta);
  sa.sin_addr.s_addr = htonl(ip);
  return sa;
}

// Turns off Nagle's delay so small requests go out at once. A failure is ignored.
void SemAtraso(int fd) {
  int um = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &um, sizeof um);
}

// poll() that repeats on EINTR with the time left.
int PollTodo(pollfd* fds, nfds_t n, int timeoutMs) {
  // The end time is fixed once, so a retry after EINTR waits only for what is left. With 100 ms
  // and an interruption after 30 ms, the next poll waits 70 ms. A negative timeout waits forever.
  const std::int64_t fim = timeoutMs < 0 ? 0 : RelogioMs() + timeoutMs;
  for (;;) {
    int espera = -1;
    if (timeoutMs >= 0) {
      const std::int64_t resta = fim - RelogioMs();
      espera = resta < 0 ? 0 : static_cast<int>(resta);
    }
    const int r = ::poll(fds, n, espera);
    if (r >= 0 || errno != EINTR) return r;
  }
}

int Fd(Manipulador h) { return static_cast<int>(h); }

}  // namespace

struct Sondagem::Estado {
  int fd = -1;
};

Socket::Socket(Manipulador h) : h_(h) {}

Socket::~Socket() { Feche(); }

// The source is left empty, so only one object closes the descriptor.
Socket::Socket(Socket&& outro) noexcept : h_(outro.h_) { outro.h_ = kManipuladorNenhum; }

Socket& Socket::operator=(Socket&& outro) noexcept {
  // Without this check, a self-move would close the descriptor it then keeps.
  if (this != &outro) {
    Feche();
    h_ = outro.h_;
    outro.h_ = kManipuladorNenhum;
  }
  return *this;
}

void Socket::Feche() {
  // Calling Feche twice does nothing the second time.
  if (h_ != kManipuladorNenhum) {
    ::close(Fd(h_));
    h_ = kManipuladorNenhum;
  }
}

void Socket::Encerre() {
  // Shuts down both directions but keeps the descriptor, so recv on it then returns 0.
  if (h_ != kManipuladorNenhum) ::shutdown(Fd(h_), SHUT_RDWR);
}

void Socket::EnvieTudo(const void* dados, std::size_t n) {
  const auto* p = static_cast<const char*>(dados);
  while (n > 0) {
    // MSG_NOSIGNAL turns a broken connection into an EPIPE error instead of SIGPIPE. The loop
    // resends whatever a partial send left over.
    const ssize_t r = ::send(Fd(h_), p, n, MSG_NOSIGNAL);
    if (r < 0) {
      if (errno == EINTR) continue;
      FalheSocket("send", errno);
    }
    p += r;
    n -= static_cast<std::size_t>(r);
  }
}

bool Socket::EspereLeitura(int timeoutMs) const {
  pollfd pfd{Fd(h_), POLLIN, 0};
  const int r = PollTodo(&pfd, 1, timeoutMs);
  if (r < 0) FalheSocket("poll", errno);
  if (r > 0 && (pfd.revents & POLLNVAL)) FalheSocket("poll", EBADF);
  // True also on hang-up or error, since poll reports those as ready. The following recv then
  // shows what happened.
  return r > 0;
}

std::size_t Socket::Receba(void* dados, std::size_t n) {
  for (;;) {
    // A return of 0 (with n > 0) means the peer closed the connection.
    const ssize_t r = ::recv(Fd(h_), dados, n, 0);
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno != EINTR) FalheSocket("recv", errno);
  }
}

// Returns nullopt only when nothing arrives within timeoutMs. Every path but EINTR leaves the loop
// on its first pass.
std::optional<std::size_t> Socket::RecebaAte(void* dados, std::size_t n, int timeoutMs) {
  // Try first: a reply that is already here costs no readiness wait.
  for (;;) {
    const ssize_t r = ::recv(Fd(h_), dados, n, MSG_DONTWAIT);
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) FalheSocket("recv", errno);
    if (!EspereLeitura(timeoutMs)) return std::nullopt;
    return Receba(dados, n);
  }
}

Socket Socket::Aceite(int timeoutMs) {
  // Waits first because the listening socket blocks. An empty Socket means a timeout or a client
  // that left in the meantime.
  if (!EspereLeitura(timeoutMs)) return Socket();
  for (;;) {
    const int fd = ::accept4(Fd(h_), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      SemAtraso(fd);
      return Socket(fd);
    }
    if (errno == EINTR) continue;
    // The client went away between the wake-up and the accept.
    if (errno == ECONNABORTED || errno == EAGAIN || errno == EWOULDBLOCK) return Socket();
    FalheSocket("accept", errno);
  }
}

std::uint16_t Socket::PortaLocal() const {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(Fd(h_), reinterpret_cast<sockaddr*>(&sa), &len) != 0) FalheSocket("getsockname", errno);
  // After EscuteTCP with port 0, this returns the port the system picked.
  return ntohs(sa.sin_port);
}

std::uint32_t ResolvaIPv4(std::string_view host) {
  addrinfo dica{};
  dica.ai_family = AF_INET;
  dica.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const std::string nome(host);
  const int r = ::getaddrinfo(nome.c_str(), nullptr, &dica, &res);
  if (r != 0 || res == nullptr) {
    // With EAI_SYSTEM the real cause is in errno, which becomes the code. Otherwise the
    // getaddrinfo code is used.
    const int codigo = r == EAI_SYSTEM ? errno : r;
    throw ErroSocket("resolve " + nome + ": " + (r == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(r)) +
                         " (" + std::to_string(codigo) + ")",
                     codigo);
  }
  const auto* sa = reinterpret_cast<const sockaddr_in*>(res->ai_addr);
  // Only the first IPv4 address is used, returned in host order.
  const std::uint32_t ip = ntohl(sa->sin_addr.s_addr);
  ::freeaddrinfo(res);
  return ip;
}

Socket ConecteTCP(std::uint32_t ip, std::uint16_t porta, int timeoutMs) {
  const std::string alvo = "connect " + TextoIp(ip, porta);
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.Aberto()) FalheSocket("socket", errno);
  const sockaddr_in sa = EnderecoIPv4(ip, porta);
  // Zero or less means no timeout: a plain blocking connect. The loop body runs at most once
  // because of the break.
  if (timeoutMs <= 0) {
    while (::connect(Fd(s.h_), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
      if (errno != EINTR) FalheSocket(alvo, errno);
      // An interrupted connect goes on in the background: wait for it below.
      pollfd pfd{Fd(s.h_), POLLOUT, 0};
      if (PollTodo(&pfd, 1, -1) < 0) FalheSocket(alvo, errno);
      int erro = 0;
      socklen_t len = sizeof erro;
      ::getsockopt(Fd(s.h_), SOL_SOCKET, SO_ERROR, &erro, &len);
      if (erro != 0) FalheSocket(alvo, erro);
      break;
    }
  } else {
    // With a timeout, the socket is made non-blocking only for the connect. The old flags are
    // restored afterwards, so Receba and EnvieTudo still block.
    const int flags = ::fcntl(Fd(s.h_), F_GETFL);
    ::fcntl(Fd(s.h_), F_SETFL, flags | O_NONBLOCK);
    if (::connect(Fd(s.h_), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
      if (errno != EINPROGRESS && errno != EINTR) FalheSocket(alvo, errno);
      pollfd pfd{Fd(s.h_), POLLOUT, 0};
      const int r = PollTodo(&pfd, 1, timeoutMs);
      if (r < 0) FalheSocket(alvo, errno);
      // poll returning 0 means the time ran out, reported as ETIMEDOUT.
      if (r == 0) FalheSocket(alvo, ETIMEDOUT);
      int erro = 0;
      socklen_t len = sizeof erro;
      ::getsockopt(Fd(s.h_), SOL_SOCKET, SO_ERROR, &erro, &len);
      if (erro != 0) FalheSocket(alvo, erro);
    }
    ::fcntl(Fd(s.h_), F_SETFL, flags);
  }
  SemAtraso(Fd(s.h_));
  return s;
}

Socket EscuteTCP(std::uint32_t ip, std::uint16_t porta, int fila) {
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.Aberto()) FalheSocket("socket", errno);
  int um = 1;
  ::setsockopt(Fd(s.h_), SOL_SOCKET, SO_REUSEADDR, &um, sizeof um);
  const sockaddr_in sa = EnderecoIPv4(ip, porta);
  if (::bind(Fd(s.h_), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0)
    FalheSocket("bind " + TextoIp(ip, porta), errno);
  if (::listen(Fd(s.h_), fila) != 0) FalheSocket("listen", errno);
  return s;
}

// A connected pair of local stream sockets. Both ends close themselves through Socket.
std::pair<Socket, Socket> ParDeSockets() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) FalheSocket("socketpair", errno);
  return {Socket(fds[0]), Socket(fds[1])};
}

SinalEspera::SinalEspera() {
  // The eventfd counter is readable while it is above zero. Sinalize adds 1, and Limpe reads it
  // back to zero.
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) FalheSocket("eventfd", errno);
  h_ = fd;
}

SinalEspera::~SinalEspera() { ::close(Fd(h_)); }

void SinalEspera::Sinalize() const {
  const std::uint64_t um = 1;
  // A full counter still leaves the signal raised, which is all that matters.
  [[maybe_unused]] const ssize_t r = ::write(Fd(h_), &um, sizeof um);
}

// Because the eventfd is non-blocking, clearing a signal that was never raised returns at once
// instead of waiting.
void SinalEspera::Limpe() const {
  std::uint64_t valor = 0;
  [[maybe_unused]] const ssize_t r = ::read(Fd(h_), &valor, sizeof valor);
}

// Returns a mask of kProntoSocket and kProntoSinal, with 0 on timeout. Either pointer may be null.
// With both null it only waits timeoutMs.
int EspereSocketOuSinal(const Socket* socket, const SinalEspera* sinal, int timeoutMs) {
  pollfd fds[2];
  nfds_t n = 0;
  int iSocket = -1;
  int iSinal = -1;
  if (socket != nullptr) {
    iSocket = static_cast<int>(n);
    fds[n++] = pollfd{Fd(socket->h_), POLLIN, 0};
  }
  if (sinal != nullptr) {
    iSinal = static_cast<int>(n);
    fds[n++] = pollfd{Fd(sinal->h_), POLLIN, 0};
  }
  const int r = PollTodo(fds, n, timeoutMs);
  if (r < 0) FalheSocket("poll", errno);
  int pronto = 0;
  if (iSocket >= 0 && fds[iSocket].revents != 0) {
    if (fds[iSocket].revents & POLLNVAL) FalheSocket("poll", EBADF);
    pronto |= kProntoSocket;
  }
  if (iSinal >= 0 && fds[iSinal].revents != 0) pronto |= kProntoSinal;
  return pronto;
}

// Splits milliseconds for SO_SNDTIMEO: 2500 gives 2 s and 500000 µs. A blocked send then fails
// once the time runs out, and EnvieTudo throws. A closed socket is left alone.
void DefinaTimeoutEnvio(Socket& socket, int timeoutMs) {
  if (!socket.Aberto()) return;
  timeval tv{};
  tv.tv_sec = timeoutMs / 1000;
  tv.tv_usec = static_cast<suseconds_t>(timeoutMs % 1000) * 1000;
  if (::setsockopt(Fd(socket.h_), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) FalheSocket("setsockopt", errno);
}

Sondagem::Sondagem() : e_(std::make_unique<Estado>()) {
  e_->fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (e_->fd < 0) FalheSocket("epoll_create1", errno);
}

Sondagem::~Sondagem() { ::close(e_->fd); }

void Sondagem::Adicione(const Socket& socket, std::uint64_t chave) {
  epoll_event ev{};
  // EPOLLONESHOT disables the socket after it is reported once, until Rearme. Each readiness is
  // therefore handed out once. EPOLLRDHUP also reports a peer that closed its side.
  ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  ev.data.u64 = chave;
  if (::epoll_ctl(e_->fd, EPOLL_CTL_ADD, Fd(socket.h_), &ev) != 0) FalheSocket("epoll_ctl", errno);
}

void Sondagem::Rearme(const Socket& socket, std::uint64_t chave) {
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  ev.data.u64 = chave;
  if (::epoll_ctl(e_->fd, EPOLL_CTL_MOD, Fd(socket.h_), &ev) != 0) FalheSocket("epoll_ctl", errno);
}

void Sondagem::Remova(const Socket& socket) {
  // A closed socket is skipped, and errors from the removal are ignored.
  if (socket.h_ != kManipuladorNenhum) ::epoll_ctl(e_->fd, EPOLL_CTL_DEL, Fd(socket.h_), nullptr);
}

void Sondagem::Adicione(const SinalEspera& sinal, std::uint64_t chave) {
  epoll_event ev{};
  // The signal is not one-shot: it is reported on every wait until Limpe clears it.
  ev.events = EPOLLIN;
  ev.data.u64 = chave;
  if (::epoll_ctl(e_->fd, EPOLL_CTL_ADD, Fd(sinal.h_), &ev) != 0) FalheSocket("epoll_ctl", errno);
}

void Sondagem::Espere(int timeoutMs, std::vector<std::uint64_t>& prontas) {
  epoll_event eventos[64];
  int r;
  do {
    // At most 64 events per call. A negative timeout waits forever.
    r = ::epoll_wait(e_->fd, eventos, 64, timeoutMs < 0 ? -1 : timeoutMs);
  } while (r < 0 && errno == EINTR);
  if (r < 0) FalheSocket("epoll_wait", errno);
  // Keys are appended, so the caller clears prontas between calls if needed.
  for (int i = 0; i < r; ++i) prontas.push_back(eventos[i].data.u64);
}

std::string BytesAleatorios(std::size_t n) {
  std::string bytes(n, '\0');
  std::size_t feitos = 0;
  while (feitos < n) {
    // getrandom may fill fewer bytes than asked, so the loop continues from feitos until all n are
    // filled.
    const ssize_t r = ::getrandom(bytes.data() + feitos, n - feitos, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      FalheSocket("getrandom", errno);
    }
    feitos += static_cast<std::size_t>(r);
  }
  return bytes;
}

}  // namespace vq::plat
