// Lock files shared by processes (flock), on POSIX.
#include "platform/platform.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace vq::plat {

TravaArquivo::TravaArquivo(std::string_view caminho, int esperaMs) {
  const std::string local = CaminhoLocal(caminho);
  // Read access is enough for flock, so a lock file made by another user of a
  // shared folder still works; a link planted in its place is refused.
  int fd = ::open(local.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    int e = errno;
    throw ErroArquivo("Cannot open the lock file \"" + local + "\". " + TextoErro(e), e);
  }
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

TravaArquivo::~TravaArquivo() {
  if (h_ != kManipuladorNenhum) ::close(static_cast<int>(h_));
}

}  // namespace vq::plat
