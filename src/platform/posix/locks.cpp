// Lock files shared by processes (flock), on POSIX.
#include "platform/platform.h"
#include "platform/posix/travas.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vq::plat {

TravaArquivo::TravaArquivo(std::string_view caminho, int esperaMs) {
  const std::string local = CaminhoLocal(caminho);
  // Read access is enough for flock, so a lock file made by another user of a
  // shared folder still works; a link planted in its place is refused.
  int fd = ::open(local.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  struct stat st {};
  if (fd < 0 && errno == ELOOP && ::lstat(local.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
      ::unlink(local.c_str()) == 0) {
    // A link planted under its name would lock every start out: the link goes,
    // what it names is never touched.
    fd = ::open(local.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  }
  if (fd < 0) {
    int e = errno;
    throw ErroArquivo("Cannot open the lock file \"" + local + "\". " + TextoErro(e), e);
  }
  // Whatever the umask of whoever made it: every user of the folder must be
  // able to open it.
  if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 0444) != 0444)
    ::fchmod(fd, (st.st_mode & 07777) | 0444);
  const std::int64_t limite = RelogioMs() + (esperaMs > 0 ? esperaMs : 0);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      h_ = fd;
      return;
    }
    int e = errno;
    if (e == EINTR) continue;
    if (e != EWOULDBLOCK) {
      ::close(fd);
      throw ErroArquivo("Cannot lock the file \"" + local + "\". " + TextoErro(e), e);
    }
    if (RelogioMs() >= limite) break;
    Durma(10);
  }
  ::close(fd);
}

namespace {

std::string ArquivoMarcador(std::string_view pasta, std::string_view nome) {
  std::string arquivo = CaminhoLocal(pasta);
  if (!arquivo.empty() && arquivo.back() != '/') arquivo += '/';
  return arquivo + std::string(nome) + ".lock";
}

}  // namespace

MarcadorInstalacao::MarcadorInstalacao(std::string_view pasta, std::string_view nome, int esperaMs) {
  TravaArquivo trava(ArquivoMarcador(pasta, nome), esperaMs);
  if (!trava.Adquirida()) return;
  std::swap(h_, trava.h_);
}

MarcadorInstalacao::~MarcadorInstalacao() {
  if (h_ != kManipuladorNenhum) ::close(static_cast<int>(h_));
}

bool MarcadorInstalacao::Existe(std::string_view pasta, std::string_view nome) {
  return detail::TravaOcupada(ArquivoMarcador(pasta, nome), "the lock file");
}

namespace detail {

bool TravaOcupada(const std::string& arquivo, std::string_view oque) {
  const int fd = ::open(arquivo.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    const int e = errno;
    if (e == ENOENT) return false;  // never made: nobody holds it
    throw ErroArquivo("Cannot open " + std::string(oque) + " \"" + arquivo + "\". " + TextoErro(e), e);
  }
  // A folder in its place can be locked too, but no holder would ever use it.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw ErroArquivo("Cannot open " + std::string(oque) + " \"" + arquivo + "\". " + TextoErro(EISDIR), EISDIR);
  }
  // A shared lock only tests: two tests at once do not see each other.
  int r = 0;
  while ((r = ::flock(fd, LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {
  }
  const int e = errno;
  ::close(fd);  // also drops the lock if we just took it
  if (r == 0) return false;
  if (e == EWOULDBLOCK) return true;
  throw ErroArquivo("Cannot test " + std::string(oque) + " \"" + arquivo + "\". " + TextoErro(e), e);
}

}  // namespace detail

TravaArquivo::~TravaArquivo() {
  if (h_ != kManipuladorNenhum) ::close(static_cast<int>(h_));
}

}  // namespace vq::plat
