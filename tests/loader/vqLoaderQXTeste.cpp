// The loader for the whole-program tests: the shipped program with the wait
// for the client shortened to VQ_TESTE_CICLOS_ESPERA cycles of 300 ms. Only
// tests build and run it; the shipped program reads no such variable.
#include <cstdlib>
#include <optional>
#include <string>

#include "loader/uvqUpdPrograma.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\nleak:Fl_JPEG_Image\n"; }
#endif

int main(int argc, char** argv) {
  std::optional<int> ciclos;
  if (const char* v = std::getenv("VQ_TESTE_CICLOS_ESPERA")) {
    int n = std::atoi(v);
    if (n > 0) ciclos = n;
  }
  return vq::ProgramaLoaderQX(argc, argv, ciclos);
}
