// UTF-8 <-> UTF-16 and the system's error texts for the process, lock and
// socket code of the Windows platform layer.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace vq::plat::rede {

inline std::wstring Largo(std::string_view texto) {
  if (texto.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), nullptr, 0);
  std::wstring r(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), r.data(), n);
  return r;
}

inline std::string Estreito(std::wstring_view texto) {
  if (texto.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), nullptr, 0,
                                      nullptr, nullptr);
  std::string r(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), r.data(), n, nullptr, nullptr);
  return r;
}

// The system's text of a Win32 or Winsock error code, without the code and
// without the line end the system puts after it.
inline std::string TextoSistema(unsigned long codigo) {
  wchar_t* buf = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, codigo,
      0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring texto = n && buf ? std::wstring(buf, n) : std::wstring();
  if (buf) ::LocalFree(buf);
  while (!texto.empty() && (texto.back() == L'\r' || texto.back() == L'\n' || texto.back() == L' ' ||
                            texto.back() == L'.'))
    texto.pop_back();
  if (texto.empty()) return "Unknown error " + std::to_string(codigo);
  return Estreito(texto);
}

// "/" -> "\": the form in which a path is handed to a W call.
inline std::wstring CaminhoLargo(std::string_view caminho) {
  std::wstring r = Largo(caminho);
  for (auto& c : r)
    if (c == L'/') c = L'\\';
  return r;
}

}  // namespace vq::plat::rede
