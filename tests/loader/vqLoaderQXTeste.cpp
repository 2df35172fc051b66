// The loader for the whole-program tests: the shipped program with the wait
// for the client shortened to VQ_TESTE_CICLOS_ESPERA cycles of 300 ms. Only
// tests build and run it; the shipped program reads no such variable.
// VQ_TESTE_SEM_TELA=1 makes a Windows run one without a display: under Wine a
// child always shares its parent's X display, whatever its environment says,
// so the run moves to a window station that shows nothing, as a service's.
#include <cstdlib>
#include <optional>
#include <string>

#include "loader/uvqUpdPrograma.h"

#ifdef _WIN32
#include <windows.h>

namespace {

void SemTela() {
  HWINSTA estacao = CreateWindowStationW(nullptr, 0, WINSTA_ALL_ACCESS, nullptr);
  if (!estacao || !SetProcessWindowStation(estacao)) return;
  if (HDESK mesa = CreateDesktopW(L"Default", nullptr, nullptr, 0, GENERIC_ALL, nullptr)) SetThreadDesktop(mesa);
}

}  // namespace
#endif

#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\nleak:Fl_JPEG_Image\n"; }
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  if (const char* v = std::getenv("VQ_TESTE_SEM_TELA"); v && std::string(v) == "1") SemTela();
#endif
  std::optional<int> ciclos;
  if (const char* v = std::getenv("VQ_TESTE_CICLOS_ESPERA")) {
    int n = std::atoi(v);
    if (n > 0) ciclos = n;
  }
  return vq::ProgramaLoaderQX(argc, argv, ciclos);
}
