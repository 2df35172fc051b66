// Winsock IPv4 TCP sockets, readiness waits on event objects, a wake-up signal
// and the many-socket wait of the server loop (Windows).
//
// Every system socket is non-blocking and tied to an event object of its own
// (WSAEventSelect); the "blocking" calls try the operation and wait on that
// event and on the Socket's Encerre event. A select() or a blocking recv is
// not woken by a shutdown() from another thread everywhere (not under Wine),
// a raised event is.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/platform.h"
#include "platform/win/texto_win.h"

namespace vq::plat {

namespace {

// Waits on the events in slices: another thread's wait on the same socket may
// have taken the wake-up, and the state is looked at again after each slice.
constexpr DWORD kFatiaMs = 100;

SOCKET Sock(Manipulador h) { return static_cast<SOCKET>(h); }
HANDLE Evento(Manipulador h) { return reinterpret_cast<HANDLE>(h); }

void GarantaWinsock() {
  static const int erro = [] {
    WSADATA dados{};
    return ::WSAStartup(MAKEWORD(2, 2), &dados);
  }();
  if (erro != 0) throw ErroSocket("WSAStartup: " + TextoErroWin(static_cast<unsigned long>(erro)) + " (" +
                                      std::to_string(erro) + ")",
                                  erro);
}

std::string TextoIp(std::uint32_t ip, std::uint16_t porta) {
  return std::to_string((ip >> 24) & 0xFF) + "." + std::to_string((ip >> 16) & 0xFF) + "." +
         std::to_string((ip >> 8) & 0xFF) + "." + std::to_string(ip & 0xFF) + ":" + std::to_string(porta);
}

[[noreturn]] void FalheSocket(const std::string& oque, int codigo) {
  throw ErroSocket(oque + ": " + TextoErroWin(static_cast<unsigned long>(codigo)) + " (" +
                       std::to_string(codigo) + ")",
                   codigo);
}

sockaddr_in EnderecoIPv4(std::uint32_t ip, std::uint16_t porta) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(porta);
  sa.sin_addr.s_addr = htonl(ip);
  return sa;
}

void SemAtraso(SOCKET s) {
  BOOL um = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&um), sizeof um);
}

SOCKET NovoSocketTCP() {
  GarantaWinsock();
  // Not inherited by programs we start: they must not keep a connection open.
  const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) FalheSocket("socket", ::WSAGetLastError());
  return s;
}

bool Levantado(Manipulador evento) {
  return evento != kManipuladorNenhum && ::WaitForSingleObject(Evento(evento), 0) == WAIT_OBJECT_0;
}

// Readable now (data, a connection to accept, or the peer's close)?
bool Legivel(SOCKET s) {
  WSAPOLLFD p{};
  p.fd = s;
  p.events = POLLRDNORM;
  const int r = ::WSAPoll(&p, 1, 0);
  if (r == SOCKET_ERROR) FalheSocket("poll", ::WSAGetLastError());
  if (r > 0 && (p.revents & POLLNVAL)) FalheSocket("poll", WSAENOTSOCK);
  return r > 0;
}

bool Gravavel(SOCKET s) {
  WSAPOLLFD p{};
  p.fd = s;
  p.events = POLLWRNORM;
  const int r = ::WSAPoll(&p, 1, 0);
  if (r == SOCKET_ERROR) FalheSocket("poll", ::WSAGetLastError());
  return r > 0;
}

// The time left until fim (negative: no limit), as a wait slice.
DWORD Fatia(std::int64_t fim, bool semLimite) {
  if (semLimite) return kFatiaMs;
  const std::int64_t resta = fim - RelogioMs();
  return resta <= 0 ? 0 : static_cast<DWORD>(std::min<std::int64_t>(resta, kFatiaMs));
}

// Waits until pronto() holds, at most timeoutMs (negative: no limit), waking
// on any of the events. The first event is reset before every look, so a
// network event that comes after the look raises it again.
template <typename F>
bool EspereAte(const HANDLE* eventos, DWORD n, int timeoutMs, F pronto) {
  const bool semLimite = timeoutMs < 0;
  const std::int64_t fim = semLimite ? 0 : RelogioMs() + timeoutMs;
  for (;;) {
    ::ResetEvent(eventos[0]);
    if (pronto()) return true;
    if (!semLimite && RelogioMs() >= fim) return false;
    const DWORD r = ::WaitForMultipleObjects(n, eventos, FALSE, Fatia(fim, semLimite));
    if (r == WAIT_FAILED) FalheSocket("wait", static_cast<int>(::GetLastError()));
  }
}

}  // namespace

Socket::Socket(Manipulador h) : h_(h) {
  if (h_ == kManipuladorNenhum) return;
  evento_ = reinterpret_cast<Manipulador>(::WSACreateEvent());
  encerrado_ = reinterpret_cast<Manipulador>(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  int erro = 0;
  if (Evento(evento_) == WSA_INVALID_EVENT || Evento(encerrado_) == nullptr)
    erro = static_cast<int>(::GetLastError());
  // Also makes the socket non-blocking, which every wait here relies on.
  else if (::WSAEventSelect(Sock(h_), Evento(evento_), FD_READ | FD_WRITE | FD_ACCEPT | FD_CONNECT | FD_CLOSE) != 0)
    erro = ::WSAGetLastError();
  if (Evento(evento_) == WSA_INVALID_EVENT) evento_ = kManipuladorNenhum;
  if (Evento(encerrado_) == nullptr) encerrado_ = kManipuladorNenhum;
  if (erro != 0) {
    Feche();
    FalheSocket("WSAEventSelect", erro);
  }
}

Socket::~Socket() { Feche(); }

Socket::Socket(Socket&& outro) noexcept
    : h_(outro.h_), evento_(outro.evento_), encerrado_(outro.encerrado_), timeoutEnvioMs_(outro.timeoutEnvioMs_) {
  outro.h_ = outro.evento_ = outro.encerrado_ = kManipuladorNenhum;
}

Socket& Socket::operator=(Socket&& outro) noexcept {
  if (this != &outro) {
    Feche();
    h_ = outro.h_;
    evento_ = outro.evento_;
    encerrado_ = outro.encerrado_;
    timeoutEnvioMs_ = outro.timeoutEnvioMs_;
    outro.h_ = outro.evento_ = outro.encerrado_ = kManipuladorNenhum;
  }
  return *this;
}

void Socket::Feche() {
  if (h_ != kManipuladorNenhum) ::closesocket(Sock(h_));
  if (evento_ != kManipuladorNenhum) ::WSACloseEvent(Evento(evento_));
  if (encerrado_ != kManipuladorNenhum) ::CloseHandle(Evento(encerrado_));
  h_ = evento_ = encerrado_ = kManipuladorNenhum;
}

void Socket::Encerre() {
  if (h_ == kManipuladorNenhum) return;
  ::shutdown(Sock(h_), SD_BOTH);
  // The event wakes a reader that waits in another thread.
  ::SetEvent(Evento(encerrado_));
}

void Socket::EnvieTudo(const void* dados, std::size_t n) {
  const auto* p = static_cast<const char*>(dados);
  const HANDLE eventos[] = {Evento(evento_), Evento(encerrado_)};
  while (n > 0) {
    if (Levantado(encerrado_)) FalheSocket("send", WSAESHUTDOWN);
    const int r = ::send(Sock(h_), p, static_cast<int>(std::min<std::size_t>(n, INT_MAX)), 0);
    if (r != SOCKET_ERROR) {
      p += r;
      n -= static_cast<std::size_t>(r);
      continue;
    }
    const int e = ::WSAGetLastError();
    if (e != WSAEWOULDBLOCK) FalheSocket("send", e);
    // The send time-out counts from the last progress, as SO_SNDTIMEO does.
    if (!EspereAte(eventos, 2, timeoutEnvioMs_, [&] { return Levantado(encerrado_) || Gravavel(Sock(h_)); }))
      FalheSocket("send", WSAETIMEDOUT);
  }
}

bool Socket::EspereLeitura(int timeoutMs) const {
  const HANDLE eventos[] = {Evento(evento_), Evento(encerrado_)};
  return EspereAte(eventos, 2, timeoutMs, [&] { return Levantado(encerrado_) || Legivel(Sock(h_)); });
}

std::size_t Socket::Receba(void* dados, std::size_t n) {
  for (;;) {
    auto r = RecebaAte(dados, n, -1);
    if (r) return *r;
  }
}

std::optional<std::size_t> Socket::RecebaAte(void* dados, std::size_t n, int timeoutMs) {
  // Try first: a reply that is already here costs no wait.
  for (bool esperou = false;; esperou = true) {
    // After Encerre the connection reads as closed, as it does on POSIX.
    if (Levantado(encerrado_)) return 0;
    const int r = ::recv(Sock(h_), static_cast<char*>(dados), static_cast<int>(std::min<std::size_t>(n, INT_MAX)), 0);
    if (r != SOCKET_ERROR) return static_cast<std::size_t>(r);
    const int e = ::WSAGetLastError();
    if (e == WSAESHUTDOWN) return 0;
    if (e != WSAEWOULDBLOCK) FalheSocket("recv", e);
    if (esperou && timeoutMs >= 0) return std::nullopt;
    if (!EspereLeitura(timeoutMs)) return std::nullopt;
  }
}

Socket Socket::Aceite(int timeoutMs) {
  if (!EspereLeitura(timeoutMs)) return Socket();
  const SOCKET s = ::accept(Sock(h_), nullptr, nullptr);
  if (s == INVALID_SOCKET) {
    const int e = ::WSAGetLastError();
    // The client went away between the wake-up and the accept.
    if (e == WSAEWOULDBLOCK || e == WSAECONNRESET || e == WSAECONNABORTED) return Socket();
    FalheSocket("accept", e);
  }
  SemAtraso(s);
  return Socket(static_cast<Manipulador>(s));
}

std::uint16_t Socket::PortaLocal() const {
  sockaddr_in sa{};
  int len = sizeof sa;
  if (::getsockname(Sock(h_), reinterpret_cast<sockaddr*>(&sa), &len) != 0)
    FalheSocket("getsockname", ::WSAGetLastError());
  return ntohs(sa.sin_port);
}

std::uint32_t ResolvaIPv4(std::string_view host) {
  GarantaWinsock();
  addrinfo dica{};
  dica.ai_family = AF_INET;
  dica.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const std::string nome(host);
  const int r = ::getaddrinfo(nome.c_str(), nullptr, &dica, &res);
  if (r != 0 || res == nullptr) {
    const int codigo = r != 0 ? r : WSAHOST_NOT_FOUND;
    throw ErroSocket("resolve " + nome + ": " + TextoErroWin(static_cast<unsigned long>(codigo)) + " (" +
                         std::to_string(codigo) + ")",
                     codigo);
  }
  const auto* sa = reinterpret_cast<const sockaddr_in*>(res->ai_addr);
  const std::uint32_t ip = ntohl(sa->sin_addr.s_addr);
  ::freeaddrinfo(res);
  return ip;
}

Socket ConecteTCP(std::uint32_t ip, std::uint16_t porta, int timeoutMs) {
  const std::string alvo = "connect " + TextoIp(ip, porta);
  Socket s(static_cast<Manipulador>(NovoSocketTCP()));
  const sockaddr_in sa = EnderecoIPv4(ip, porta);
  if (::connect(Sock(s.h_), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    const int e = ::WSAGetLastError();
    if (e != WSAEWOULDBLOCK) FalheSocket(alvo, e);
    // Done when writable; failed when the exception set says so.
    int erro = 0;
    auto concluido = [&] {
      fd_set escrita, excecao;
      FD_ZERO(&escrita);
      FD_ZERO(&excecao);
      FD_SET(Sock(s.h_), &escrita);
      FD_SET(Sock(s.h_), &excecao);
      timeval zero{};
      const int r = ::select(0, nullptr, &escrita, &excecao, &zero);
      if (r == SOCKET_ERROR) FalheSocket(alvo, ::WSAGetLastError());
      if (FD_ISSET(Sock(s.h_), &excecao)) {
        int len = sizeof erro;
        ::getsockopt(Sock(s.h_), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&erro), &len);
        if (erro == 0) erro = WSAECONNREFUSED;
        return true;
      }
      return FD_ISSET(Sock(s.h_), &escrita) != 0;
    };
    const HANDLE eventos[] = {Evento(s.evento_)};
    if (!EspereAte(eventos, 1, timeoutMs <= 0 ? -1 : timeoutMs, concluido)) FalheSocket(alvo, WSAETIMEDOUT);
    if (erro != 0) FalheSocket(alvo, erro);
  }
  SemAtraso(Sock(s.h_));
  return s;
}

Socket EscuteTCP(std::uint32_t ip, std::uint16_t porta, int fila) {
  Socket s(static_cast<Manipulador>(NovoSocketTCP()));
  // No other socket may take over the port (SO_REUSEADDR means that here).
  BOOL um = TRUE;
  ::setsockopt(Sock(s.h_), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&um), sizeof um);
  const sockaddr_in sa = EnderecoIPv4(ip, porta);
  if (::bind(Sock(s.h_), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0)
    FalheSocket("bind " + TextoIp(ip, porta), ::WSAGetLastError());
  if (::listen(Sock(s.h_), fila) != 0) FalheSocket("listen", ::WSAGetLastError());
  return s;
}

std::pair<Socket, Socket> ParDeSockets() {
  // No socketpair here: a loopback listener of our own for one connection.
  Socket escuta = EscuteTCP(kIPv4Loopback, 0, 1);
  Socket a = ConecteTCP(kIPv4Loopback, escuta.PortaLocal(), 10000);
  sockaddr_in nosso{};
  int len = sizeof nosso;
  if (::getsockname(Sock(a.h_), reinterpret_cast<sockaddr*>(&nosso), &len) != 0)
    FalheSocket("getsockname", ::WSAGetLastError());
  // Only our own connection is taken: another local program may have come first.
  for (int tentativa = 0; tentativa < 16; ++tentativa) {
    Socket b = escuta.Aceite(10000);
    if (!b.Aberto()) break;
    sockaddr_in dele{};
    len = sizeof dele;
    if (::getpeername(Sock(b.h_), reinterpret_cast<sockaddr*>(&dele), &len) == 0 && dele.sin_port == nosso.sin_port &&
        dele.sin_addr.s_addr == nosso.sin_addr.s_addr)
      return {std::move(a), std::move(b)};
  }
  FalheSocket("socketpair", WSAETIMEDOUT);
}

SinalEspera::SinalEspera() {
  const HANDLE e = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (e == nullptr) FalheSocket("CreateEvent", static_cast<int>(::GetLastError()));
  h_ = reinterpret_cast<Manipulador>(e);
}

SinalEspera::~SinalEspera() { ::CloseHandle(Evento(h_)); }

void SinalEspera::Sinalize() const { ::SetEvent(Evento(h_)); }

void SinalEspera::Limpe() const { ::ResetEvent(Evento(h_)); }

int EspereSocketOuSinal(const Socket* socket, const SinalEspera* sinal, int timeoutMs) {
  HANDLE eventos[3];
  DWORD n = 0;
  if (socket != nullptr) {
    eventos[n++] = Evento(socket->evento_);
    eventos[n++] = Evento(socket->encerrado_);
  }
  if (sinal != nullptr) eventos[n++] = Evento(sinal->h_);
  if (n == 0) {
    if (timeoutMs >= 0) Durma(timeoutMs);
    else ::Sleep(INFINITE);
    return 0;
  }
  int pronto = 0;
  auto veja = [&] {
    pronto = 0;
    if (socket != nullptr && (Levantado(socket->encerrado_) || Legivel(Sock(socket->h_)))) pronto |= kProntoSocket;
    if (sinal != nullptr && Levantado(sinal->h_)) pronto |= kProntoSinal;
    return pronto != 0;
  };
  if (socket == nullptr) {
    // Only the signal: nothing to reset before the look.
    const DWORD r = ::WaitForSingleObject(eventos[0], timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
    if (r == WAIT_FAILED) FalheSocket("wait", static_cast<int>(::GetLastError()));
    return r == WAIT_OBJECT_0 ? kProntoSinal : 0;
  }
  EspereAte(eventos, n, timeoutMs, veja);
  return pronto;
}

void DefinaTimeoutEnvio(Socket& socket, int timeoutMs) {
  if (!socket.Aberto()) return;
  // 0 means no limit, as for SO_SNDTIMEO on POSIX.
  socket.timeoutEnvioMs_ = timeoutMs > 0 ? timeoutMs : -1;
  const DWORD ms = timeoutMs > 0 ? static_cast<DWORD>(timeoutMs) : 0;
  if (::setsockopt(Sock(socket.h_), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms) != 0)
    FalheSocket("setsockopt", ::WSAGetLastError());
}

// The many-socket wait: WSAPoll over the armed sockets plus the reading end of
// a loopback wake-up connection. WSAPoll has no limit of 64 like the event
// waits, and it takes no socket away from its own event (one socket has one
// event association at a time, and the workers' reads need theirs). Rearme
// from another thread, and a raised signal, write a byte to the wake-up
// connection; a signal reaches it through a wait of the system's thread pool.
struct Sondagem::Estado {
  struct Entrada {
    std::uint64_t chave = 0;
    bool armado = false;
    HANDLE encerrado = nullptr;  // the Socket's Encerre event: ready once raised
  };
  struct Sinal {
    Estado* estado = nullptr;
    HANDLE evento = nullptr;
    std::uint64_t chave = 0;
    HANDLE espera = nullptr;  // the thread pool's wait, once per raise
    std::atomic<bool> disparou{false};
  };

  std::mutex mutex;
  std::unordered_map<SOCKET, Entrada> sockets;
  std::list<Sinal> sinais;
  Socket leitura, escrita;  // the wake-up connection

  void Desperte() {
    const char byte = 0;
    // A full buffer means a wake-up is pending anyway.
    ::send(Sock(escrita.h_), &byte, 1, 0);
  }

  static void CALLBACK AoSinal(void* contexto, BOOLEAN) {
    auto* s = static_cast<Sinal*>(contexto);
    s->disparou = true;
    s->estado->Desperte();
  }

  void Registre(Sinal& s) {
    s.disparou = false;
    if (!::RegisterWaitForSingleObject(&s.espera, s.evento, AoSinal, &s, INFINITE,
                                       WT_EXECUTEONLYONCE | WT_EXECUTEINWAITTHREAD))
      FalheSocket("RegisterWaitForSingleObject", static_cast<int>(::GetLastError()));
  }

  void Cancele(Sinal& s) {
    if (s.espera == nullptr) return;
    // Waits for a call-back in progress, so none runs after this.
    ::UnregisterWaitEx(s.espera, INVALID_HANDLE_VALUE);
    s.espera = nullptr;
  }
};

Sondagem::Sondagem() : e_(std::make_unique<Estado>()) {
  auto par = ParDeSockets();
  e_->leitura = std::move(par.first);
  e_->escrita = std::move(par.second);
}

Sondagem::~Sondagem() {
  for (auto& s : e_->sinais) e_->Cancele(s);
}

void Sondagem::Adicione(const Socket& socket, std::uint64_t chave) {
  {
    std::lock_guard<std::mutex> trava(e_->mutex);
    e_->sockets[Sock(socket.h_)] = Estado::Entrada{chave, true, Evento(socket.encerrado_)};
  }
  e_->Desperte();
}

void Sondagem::Rearme(const Socket& socket, std::uint64_t chave) {
  {
    std::lock_guard<std::mutex> trava(e_->mutex);
    auto it = e_->sockets.find(Sock(socket.h_));
    if (it == e_->sockets.end()) FalheSocket("poll", WSAENOTSOCK);
    it->second.chave = chave;
    it->second.armado = true;
  }
  e_->Desperte();
}

void Sondagem::Remova(const Socket& socket) {
  {
    std::lock_guard<std::mutex> trava(e_->mutex);
    e_->sockets.erase(Sock(socket.h_));
  }
  e_->Desperte();
}

void Sondagem::Adicione(const SinalEspera& sinal, std::uint64_t chave) {
  std::lock_guard<std::mutex> trava(e_->mutex);
  auto& s = e_->sinais.emplace_back();
  s.estado = e_.get();
  s.evento = Evento(sinal.h_);
  s.chave = chave;
  e_->Registre(s);
}

void Sondagem::Espere(int timeoutMs, std::vector<std::uint64_t>& prontas) {
  const bool semLimite = timeoutMs < 0;
  const std::int64_t fim = semLimite ? 0 : RelogioMs() + timeoutMs;
  const std::size_t antes = prontas.size();
  std::vector<WSAPOLLFD> fds;
  for (;;) {
    fds.clear();
    WSAPOLLFD despertar{};
    despertar.fd = Sock(e_->leitura.h_);
    despertar.events = POLLRDNORM;
    fds.push_back(despertar);
    {
      std::lock_guard<std::mutex> trava(e_->mutex);
      for (auto& s : e_->sinais) {
        if (Levantado(reinterpret_cast<Manipulador>(s.evento))) {
          prontas.push_back(s.chave);
        } else if (s.disparou) {
          // Lowered since its last wake-up: watch it again.
          e_->Cancele(s);
          e_->Registre(s);
        }
      }
      for (auto& [sock, entrada] : e_->sockets) {
        if (!entrada.armado) continue;
        if (entrada.encerrado && ::WaitForSingleObject(entrada.encerrado, 0) == WAIT_OBJECT_0) {
          entrada.armado = false;
          prontas.push_back(entrada.chave);
          continue;
        }
        WSAPOLLFD p{};
        p.fd = sock;
        p.events = POLLRDNORM;
        fds.push_back(p);
      }
    }
    int espera = 0;
    if (prontas.size() == antes) {
      if (semLimite) {
        espera = -1;
      } else {
        const std::int64_t resta = fim - RelogioMs();
        espera = resta <= 0 ? 0 : static_cast<int>(std::min<std::int64_t>(resta, INT_MAX));
      }
    }
    const int r = ::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), espera);
    if (r == SOCKET_ERROR) {
      const int e = ::WSAGetLastError();
      // A socket removed and closed by another thread during the wait.
      if (e != WSAENOTSOCK && e != WSAEINTR) FalheSocket("poll", e);
      continue;
    }
    if (fds[0].revents != 0) {
      char lixo[256];
      for (int i = 0; i < 64 && ::recv(Sock(e_->leitura.h_), lixo, sizeof lixo, 0) > 0; ++i) {
      }
    }
    {
      std::lock_guard<std::mutex> trava(e_->mutex);
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        auto it = e_->sockets.find(fds[i].fd);
        if (it == e_->sockets.end() || !it->second.armado) continue;
        // Reported once, then left out until Rearme.
        it->second.armado = false;
        prontas.push_back(it->second.chave);
      }
    }
    if (prontas.size() != antes) return;
    if (!semLimite && RelogioMs() >= fim) return;
  }
}

std::string BytesAleatorios(std::size_t n) {
  std::string bytes(n, '\0');
  std::size_t feitos = 0;
  while (feitos < n) {
    const ULONG parte = static_cast<ULONG>(std::min<std::size_t>(n - feitos, 1u << 20));
    const NTSTATUS r = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data() + feitos), parte,
                                         BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (r != 0) FalheSocket("BCryptGenRandom", static_cast<int>(r));
    feitos += parte;
  }
  return bytes;
}

}  // namespace vq::plat
