// Host name, address resolution, user and network adapters on POSIX.
#include "platform/platform.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace vq::plat {

namespace {

// Empty text for a null or non-IPv4 address.
std::string Ipv4Texto(const sockaddr* sa) {
  if (!sa || sa->sa_family != AF_INET) return {};
  char buf[INET_ADDRSTRLEN] = {};
  const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
  if (!::inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf)) return {};
  return buf;
}

bool EhPasta(const std::string& caminho) {
  struct stat st {};
  return !caminho.empty() && ::stat(caminho.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// HOME wins when set and non-empty. Otherwise the password entry of the effective user is used;
// empty if both fail.
std::string PastaPessoal() {
  if (auto home = VariavelAmbiente("HOME"); home && !home->empty()) return *home;
  passwd pw{};
  passwd* res = nullptr;
  char buf[4096];
  if (::getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &res) != 0 || !res || !res->pw_dir) return {};
  return res->pw_dir;
}

// XDG_DOCUMENTS_DIR of user-dirs.dirs: "$HOME/..." or an absolute path, in double quotes.
std::string PastaDocumentosConfigurada(const std::string& pessoal) {
  auto config = VariavelAmbiente("XDG_CONFIG_HOME");
  // XDG_CONFIG_HOME when set and non-empty, otherwise the .config folder under home.
  std::string pasta = config && !config->empty() ? *config : pessoal + "/.config";
  std::ifstream arquivo(pasta + "/user-dirs.dirs");
  std::string linha;
  const std::string chave = "XDG_DOCUMENTS_DIR=";
  while (std::getline(arquivo, linha)) {
    // The first line starting with the key decides, even when its value is then rejected.
    if (linha.rfind(chave, 0) != 0) continue;
    std::string valor = linha.substr(chave.size());
    if (valor.size() < 2 || valor.front() != '"' || valor.back() != '"') return {};
    valor = valor.substr(1, valor.size() - 2);
    // "$HOME/Docs" becomes the home folder plus "/Docs".
    if (valor.rfind("$HOME", 0) == 0) return pessoal + valor.substr(5);
    // Relative or empty values are rejected.
    return valor.empty() || valor.front() != '/' ? std::string() : valor;
  }
  return {};
}

}  // namespace

// Falls back to the home folder when the configured documents folder is not a directory. Empty if
// neither exists.
std::string PastaDocumentos() {
  std::string pessoal = PastaPessoal();
  if (pessoal.empty()) return {};
  std::string documentos = PastaDocumentosConfigurada(pessoal);
  if (EhPasta(documentos)) return documentos;
  return EhPasta(pessoal) ? pessoal : std::string();
}

std::string NomeHost() {
  // One zero byte is kept back, so a name cut off by gethostname still ends in a terminator.
  char buf[65] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

// Only IPv4 is requested, and the first result supplies both address and canonical name. An empty
// host or a failed lookup gives an empty Resolucao.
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
  // A null user name gives an empty text.
  return res->pw_name ? res->pw_name : "";
}

// IPv4 entries only, without loopback. Each address is its own entry, so an interface with two
// addresses appears twice.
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
