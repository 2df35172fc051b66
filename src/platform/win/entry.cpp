// The program entry's arguments on Windows: from the wide command line, as
// UTF-8, with standard output and error in binary mode.
#include <windows.h>
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <memory>

#include "platform/platform.h"
#include "platform/win/texto_win.h"

namespace vq::plat {

std::vector<std::string> ArgumentosPrograma(int, char**) {
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  int n = 0;
  std::unique_ptr<LPWSTR, decltype(&::LocalFree)> lista(::CommandLineToArgvW(::GetCommandLineW(), &n), &::LocalFree);
  std::vector<std::string> r;
  if (!lista) return r;
  for (int i = 1; i < n; ++i) r.push_back(Estreito(lista.get()[i]));
  return r;
}

}  // namespace vq::plat
