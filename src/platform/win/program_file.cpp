// The version resource of program files, and what a program file needs to run.
#include <windows.h>

#include <vector>

#include "platform/platform.h"
#include "platform/win/texto_win.h"

namespace vq::plat {

// Reads a file's fixed version block and formats it as four dotted numbers, giving an empty string
// on any failure. The other two functions probe by opening the existing file for writing with full
// sharing and closing it at once; the second also sorts the failure into whether another program
// holds the file.
std::string VersaoArquivo(std::string_view caminho) {
  const std::wstring w = Largo(CaminhoLocal(caminho));
  DWORD ignorado = 0;
  const DWORD tamanho = ::GetFileVersionInfoSizeW(w.c_str(), &ignorado);
  // Zero means there is no version resource or the file could not be read, so the result is empty.
  if (tamanho == 0) return {};
  std::vector<unsigned char> bloco(tamanho);
  if (!::GetFileVersionInfoW(w.c_str(), 0, tamanho, bloco.data())) return {};
  VS_FIXEDFILEINFO* fixo = nullptr;
  UINT n = 0;
  if (!::VerQueryValueW(bloco.data(), L"\\", reinterpret_cast<void**>(&fixo), &n) || !fixo ||
      n < sizeof(VS_FIXEDFILEINFO))
    return {};
  return std::to_string(HIWORD(fixo->dwFileVersionMS)) + "." + std::to_string(LOWORD(fixo->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(fixo->dwFileVersionLS)) + "." + std::to_string(LOWORD(fixo->dwFileVersionLS));
}

bool PodeSerAlterado(std::string_view caminho) {
  // A running program refuses write access; nothing is written.
  HANDLE h = ::CreateFileW(Largo(CaminhoLocal(caminho)).c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  // Every failure, including a missing file, reads as not alterable.
  if (h == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(h);
  return true;
}

bool PresoPorOutroPrograma(std::string_view caminho) {
  HANDLE h = ::CreateFileW(Largo(CaminhoLocal(caminho)).c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    ::CloseHandle(h);
    return false;
  }
  const DWORD e = ::GetLastError();
  // A missing file or denied access gives false, so false does not prove the file is free.
  return e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION || e == ERROR_USER_MAPPED_FILE;
}

}  // namespace vq::plat
