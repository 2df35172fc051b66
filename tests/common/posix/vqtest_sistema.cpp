// The Linux side of the tests' helpers: temporary folders, a small disk, a
// network namespace of the test's own, and peers as child processes.
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vqtest.h"

namespace vqtest {

PastaTemporaria::PastaTemporaria() {
  std::string modelo = (std::filesystem::temp_directory_path() / "vqtest-XXXXXX").string();
  // mkdtemp writes the random suffix into its argument in place, which is why it is given the
  // string's own writable buffer.
  if (!::mkdtemp(modelo.data())) throw std::runtime_error("mkdtemp failed");
  caminho_ = modelo;
}

PastaTemporaria::~PastaTemporaria() {
  std::error_code ec;
  // Read-only entries must not stop the clean-up.
  for (auto& e : std::filesystem::recursive_directory_iterator(caminho_, ec))
    std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  // Every call reports through ec, so the destructor never throws, even if the folder is already
  // gone.
  std::filesystem::remove_all(caminho_, ec);
}

DiscoPequeno::DiscoPequeno(std::size_t bytes) : bytes_(bytes) {
  std::string opcoes = "size=" + std::to_string(bytes) + ",mode=0755";
  // A failed mount is not thrown: montado_ records it, and the folder stays a plain directory on
  // the normal disk. The size= option limits the tmpfs to exactly bytes.
  montado_ = ::mount("tmpfs", pasta_.Caminho().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, opcoes.c_str()) == 0;
}

DiscoPequeno::~DiscoPequeno() {
  // MNT_DETACH detaches the mount even while a file on it is still open.
  if (montado_) ::umount2(pasta_.Caminho().c_str(), MNT_DETACH);
}

void DiscoPequeno::Encha() {
  std::FILE* f = std::fopen((pasta_ / "enchimento").c_str(), "wb");
  if (!f) return;
  // Without buffering, each fwrite reaches the file system directly, so the full-disk error shows
  // on that call.
  std::setvbuf(f, nullptr, _IONBF, 0);
  static const std::string bloco(4096, 'x');
  // Bounded by the size of the disk.
  for (std::size_t escritos = 0; escritos <= bytes_; escritos += bloco.size())
    if (std::fwrite(bloco.data(), 1, bloco.size(), f) != bloco.size()) break;
  std::fclose(f);
}

std::string RedePropria() {
  // A plain unshare succeeds only with privileges; the user-namespace path below is the fallback.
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
    // The kernel lets an unprivileged process write gid_map only after setgroups is denied, so the
    // order of the three writes matters. Each map line maps the single id onto itself.
    if (!grave("/proc/self/setgroups", "deny") || !grave("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !grave("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
      return "cannot map the user into the new namespace";
  }
  int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return std::string("socket: ") + std::strerror(errno);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  // A fresh network namespace starts with loopback down. The flags are read first, so that setting
  // IFF_UP keeps the others.
  bool ok = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  ok = ok && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  // errno is read here, before close can overwrite it.
  std::string erro = ok ? "" : std::string("loopback: ") + std::strerror(errno);
  ::close(s);
  return erro;
}

struct ProcessoPar::Impl {
  Impl(const std::string& programa, const std::vector<std::string>& argumentos,
       const vq::plat::ProcessoFilho::Opcoes& opcoes)
      : filho(programa, argumentos, opcoes) {}
  vq::plat::ProcessoFilho filho;
  std::optional<int> Espere(int ms) { return filho.Espere(ms); }
  void Termine() { filho.Termine(); }
};

ProcessoPar::ProcessoPar(const std::string& programa, const std::vector<std::string>& argumentos,
                         const vq::plat::ProcessoFilho::Opcoes& opcoes)
    : impl_(std::make_unique<Impl>(programa, argumentos, opcoes)) {}

ProcessoPar::~ProcessoPar() = default;
std::optional<int> ProcessoPar::Espere(int milissegundos) { return impl_->Espere(milissegundos); }
void ProcessoPar::Termine() { impl_->Termine(); }

std::string ProgramaLinux(std::string_view relativo) {
  std::string r(VQ_BINARY_DIR);
  r += '/';
  r += relativo;
  return r;
}

}  // namespace vqtest
