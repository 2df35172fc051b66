// Host name, address resolution, user and network adapters on POSIX.
#include "platform/platform.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vq::plat {

namespace {

std::string Ipv4Texto(const sockaddr* sa) {
  if (!sa || sa->sa_family != AF_INET) return {};
  char buf[INET_ADDRSTRLEN] = {};
  const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
  if (!::inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf)) return {};
  return buf;
}

}  // namespace

std::string NomeHost() {
  char buf[65] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

Resolucao ResolvaNome(std::string_view host) {
  Resolucao r;
  if (host.empty()) return r;
  addrinfo dicas{};
  dicas.ai_family = AF_INET;
  dicas.ai_socktype = SOCK_STREAM;
  dicas.ai_flags = AI_CANONNAME;
  addrinfo* lista = nullptr;
  if (::getaddrinfo(std::string(host).c_str(), nullptr, &dicas, &lista) != 0 || !lista) return r;
  r.ip = Ipv4Texto(lista->ai_addr);
  if (lista->ai_canonname) r.nomeOficial = lista->ai_canonname;
  ::freeaddrinfo(lista);
  return r;
}

std::string UsuarioAtual() {
  passwd pw{};
  passwd* res = nullptr;
  char buf[4096];
  if (::getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &res) != 0 || !res) return {};
  return res->pw_name ? res->pw_name : "";
}

std::vector<Adaptador> Adaptadores() {
  std::vector<Adaptador> lista;
  ifaddrs* ifs = nullptr;
  if (::getifaddrs(&ifs) != 0) return lista;
  for (ifaddrs* i = ifs; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    if (i->ifa_flags & IFF_LOOPBACK) continue;
    Adaptador a;
    a.ip = Ipv4Texto(i->ifa_addr);
    a.mascara = Ipv4Texto(i->ifa_netmask);
    if (a.ip.empty() || a.ip == "0.0.0.0") continue;
    lista.push_back(std::move(a));
  }
  ::freeifaddrs(ifs);
  return lista;
}

}  // namespace vq::plat
