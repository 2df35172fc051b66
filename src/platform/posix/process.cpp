// Starting programs, the process list and the instance markers on POSIX.
#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

extern char** environ;

namespace vq::plat {

namespace {

std::string ArquivoMarcador(std::string_view classe) {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  std::string base = (dir && *dir) ? dir : "/tmp";
  if (!dir || !*dir) base += "/vq-" + std::to_string(::geteuid());
  ::mkdir(base.c_str(), 0700);
  return base + "/" + std::string(classe) + ".lock";
}

}  // namespace

int InicieProcesso(std::string_view programa, const std::vector<std::string>& argumentos) {
  std::string caminho = CaminhoLocal(programa);
  std::vector<std::string> textos;
  textos.push_back(caminho);
  textos.insert(textos.end(), argumentos.begin(), argumentos.end());
  std::vector<char*> argv;
  for (auto& t : textos) argv.push_back(t.data());
  argv.push_back(nullptr);
  // posix_spawn reports a missing program only through the child's exit, so
  // check what the shell would check first.
  if (caminho.find('/') != std::string::npos) {
    auto info = Examine(caminho);
    if (!info) return ENOENT;
    if (info->diretorio) return EISDIR;
    if (::access(caminho.c_str(), X_OK) != 0) return errno;
  }
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The started program outlives us in its own process group.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  int r = ::posix_spawnp(&pid, caminho.c_str(), &acoes, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&acoes);
  return r;
}

std::vector<std::string> ProgramasEmExecucao() {
  std::vector<std::string> lista;
  DIR* d = ::opendir("/proc");
  if (!d) return lista;
  while (dirent* e = ::readdir(d)) {
    const char* n = e->d_name;
    if (*n < '0' || *n > '9') continue;
    std::string link = std::string("/proc/") + n + "/exe";
    char buf[PATH_MAX];
    ssize_t len = ::readlink(link.c_str(), buf, sizeof buf - 1);
    if (len <= 0) continue;
    std::string caminho(buf, static_cast<std::size_t>(len));
    // A replaced program file shows as "path (deleted)".
    const std::string apagado = " (deleted)";
    if (caminho.size() > apagado.size() &&
        caminho.compare(caminho.size() - apagado.size(), apagado.size(), apagado) == 0)
      caminho.resize(caminho.size() - apagado.size());
    lista.push_back(std::move(caminho));
  }
  ::closedir(d);
  return lista;
}

MarcadorInstancia::MarcadorInstancia(std::string_view classe) {
  int fd = ::open(ArquivoMarcador(classe).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
}

MarcadorInstancia::~MarcadorInstancia() {
  if (fd_ >= 0) ::close(fd_);
}

bool MarcadorInstancia::Existe(std::string_view classe) {
  int fd = ::open(ArquivoMarcador(classe).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  bool ocupado = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // also drops the lock if we just took it
  return ocupado;
}

}  // namespace vq::plat
