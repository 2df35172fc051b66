// Lock files shared by processes (LockFileEx), on Windows.
#include <windows.h>

#include "platform/platform.h"
#include "platform/win/texto_win.h"

namespace vq::plat {

TravaArquivo::TravaArquivo(std::string_view caminho, int esperaMs) {
  const std::string local = CaminhoLocal(caminho);
  // Shared for every access, so that files beside it may still be replaced and
  // other users of a shared folder can open it too. The link itself is opened,
  // never what it leads to, and refused below.
  const HANDLE h = ::CreateFileW(Largo(local).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = ::GetLastError();
    throw ErroArquivo("Cannot open the lock file \"" + local + "\". " + TextoErroWin(e), static_cast<int>(e));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    ::CloseHandle(h);
    throw ErroArquivo("Cannot open the lock file \"" + local + "\". " + TextoErroWin(ERROR_CANT_ACCESS_FILE),
                      ERROR_CANT_ACCESS_FILE);
  }
  const std::int64_t limite = RelogioMs() + (esperaMs > 0 ? esperaMs : 0);
  for (;;) {
    OVERLAPPED ov{};
    // A lock belongs to the handle: another open of the same file is kept out
    // like another process.
    if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) {
      h_ = reinterpret_cast<Manipulador>(h);
      return;
    }
    const DWORD e = ::GetLastError();
    if (e != ERROR_LOCK_VIOLATION && e != ERROR_IO_PENDING) {
      ::CloseHandle(h);
      throw ErroArquivo("Cannot lock the file \"" + local + "\". " + TextoErroWin(e), static_cast<int>(e));
    }
    if (RelogioMs() >= limite) break;
    Durma(10);
  }
  ::CloseHandle(h);
}

TravaArquivo::~TravaArquivo() {
  // Closing the handle releases its lock.
  if (h_ != kManipuladorNenhum) ::CloseHandle(reinterpret_cast<HANDLE>(h_));
}

}  // namespace vq::plat
