// Shared helpers of the tests.
#include "vqtest.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/platform.h"

namespace vqtest {

PastaTemporaria::PastaTemporaria() {
  std::string modelo = (std::filesystem::temp_directory_path() / "vqtest-XXXXXX").string();
  if (!::mkdtemp(modelo.data())) throw std::runtime_error("mkdtemp failed");
  caminho_ = modelo;
}

PastaTemporaria::~PastaTemporaria() {
  std::error_code ec;
  // Read-only entries must not stop the clean-up.
  for (auto& e : std::filesystem::recursive_directory_iterator(caminho_, ec))
    std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(caminho_, ec);
}

DiscoPequeno::DiscoPequeno(std::size_t bytes) : bytes_(bytes) {
  std::string opcoes = "size=" + std::to_string(bytes) + ",mode=0755";
  montado_ = ::mount("tmpfs", pasta_.Caminho().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, opcoes.c_str()) == 0;
}

DiscoPequeno::~DiscoPequeno() {
  if (montado_) ::umount2(pasta_.Caminho().c_str(), MNT_DETACH);
}

void DiscoPequeno::Encha() {
  std::FILE* f = std::fopen((pasta_ / "enchimento").c_str(), "wb");
  if (!f) return;
  std::setvbuf(f, nullptr, _IONBF, 0);
  static const std::string bloco(4096, 'x');
  // Bounded by the size of the disk.
  for (std::size_t escritos = 0; escritos <= bytes_; escritos += bloco.size())
    if (std::fwrite(bloco.data(), 1, bloco.size(), f) != bloco.size()) break;
  std::fclose(f);
}

void TesteComPasta::SetUp() { vq::plat::DefinaCaminhoExecutavel(pasta_ / "vqLoaderQX"); }

void TesteComPasta::TearDown() {
  vq::plat::DefinaCaminhoExecutavel("");
  vq::plat::DefinaSeparadores('\0', '\0');
}

AmbienteTemporario::AmbienteTemporario(std::string nome, const std::string& valor)
    : nome_(std::move(nome)), anterior_(vq::plat::VariavelAmbiente(nome_)) {
  vq::plat::DefinaVariavelAmbiente(nome_, valor);
}

AmbienteTemporario::~AmbienteTemporario() { vq::plat::DefinaVariavelAmbiente(nome_, anterior_); }

void GraveArquivo(const std::string& caminho, std::string_view bytes) {
  std::filesystem::create_directories(std::filesystem::path(caminho).parent_path());
  std::ofstream f(caminho, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + caminho);
}

std::string LeiaArquivo(const std::string& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + caminho);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool Existe(const std::string& caminho) { return std::filesystem::exists(caminho); }

std::vector<std::string> Sobras(const std::string& pasta, const std::string& esperado) {
  std::vector<std::string> r;
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(pasta, ec))
    if (e.path().filename() != esperado) r.push_back(e.path().filename().string());
  return r;
}

std::string RedePropria() {
  if (::unshare(CLONE_NEWNET) != 0) {
    // Without privileges: a user namespace that maps us onto ourselves.
    const unsigned uid = ::geteuid(), gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return std::string("unshare: ") + std::strerror(errno);
    auto grave = [](const char* arquivo, const std::string& texto) {
      int fd = ::open(arquivo, O_WRONLY);
      bool ok = fd >= 0 && ::write(fd, texto.data(), texto.size()) == static_cast<ssize_t>(texto.size());
      if (fd >= 0) ::close(fd);
      return ok;
    };
    if (!grave("/proc/self/setgroups", "deny") || !grave("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !grave("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
      return "cannot map the user into the new namespace";
  }
  int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return std::string("socket: ") + std::strerror(errno);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  ok = ok && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  std::string erro = ok ? "" : std::string("loopback: ") + std::strerror(errno);
  ::close(s);
  return erro;
}

bool FechadoPeloServidor(vq::plat::Socket& s, int esperaMs) {
  char buf[64];
  const std::int64_t fim = vq::plat::RelogioMs() + esperaMs;
  while (vq::plat::RelogioMs() < fim) {
    try {
      const std::optional<std::size_t> n = s.RecebaAte(buf, sizeof buf, 50);
      if (n && *n == 0) return true;
    } catch (const vq::plat::ErroSocket&) {
      return true;  // reset
    }
  }
  return false;
}

}  // namespace vqtest
