// UTF-8 <-> UTF-16 at the edge of the Windows layer: every W call takes
// UTF-16, everything above the platform layer holds UTF-8.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace vq::plat {

// UTF-8 -> UTF-16; invalid bytes become U+FFFD.
inline std::wstring Largo(std::string_view texto) {
  if (texto.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring r(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), r.data(), n);
  return r;
}

// UTF-16 -> UTF-8; lone surrogates become U+FFFD.
inline std::string Estreito(std::wstring_view texto) {
  if (texto.empty()) return {};
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string r(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), r.data(), n, nullptr, nullptr);
  return r;
}

// The system's text of a Win32 error code, without the code and without the
// line break and full stop that FormatMessage puts at its end.
inline std::string TextoErroWin(DWORD codigo) {
  wchar_t* buf = nullptr;
  const DWORD opcoes = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  // English first, so both builds log the same language; else the user's.
  DWORD n = ::FormatMessageW(opcoes, nullptr, codigo, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                             reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  if (n == 0) n = ::FormatMessageW(opcoes, nullptr, codigo, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring texto = n && buf ? std::wstring(buf, n) : std::wstring();
  if (buf) ::LocalFree(buf);
  while (!texto.empty() && (texto.back() == L'\r' || texto.back() == L'\n' || texto.back() == L' ' ||
                            texto.back() == L'.'))
    texto.pop_back();
  if (texto.empty()) return "Unknown error " + std::to_string(codigo);
  return Estreito(texto);
}

}  // namespace vq::plat
