// The loader's program entry: start-up objects, one run, exit status.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "loader/uvqUpdInicializacao.h"
#include "loader/uvqUpdLoader.h"
#include "platform/platform.h"
#include "support/uvqUpdLoaderStatus.h"
#include "support/uvqUpdTexto.h"

#if defined(__SANITIZE_ADDRESS__)
// Sanitizer builds only: allocations the toolkit's libraries keep for the
// whole process (font configuration, the memory source of the JPEG decoder).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\nleak:Fl_JPEG_Image\n"; }
#endif

int main(int argc, char** argv) {
  try {
    vq::InicializeProcesso();
  } catch (const std::exception& e) {
    vq::MostreMensagemErro(e.what());
    return 1;
  }
  vq::DefinaArgumentosLinhaComando(std::vector<std::string>(argv + 1, argv + argc));
  int status = 1;
  try {
    vq::TvqUpdLoader loader(vq::vqIni());
    loader.FalhaInicial(vq::ErroInicializacao());
    // Tests shorten the wait for the client; the program's own default stays.
    if (auto ciclos = vq::plat::VariavelAmbiente("VQ_TESTE_CICLOS_ESPERA")) {
      int n = 0;
      if (vq::TextoParaInt32(*ciclos, n) && n > 0) loader.CiclosEsperaChamador(n);
    }
    loader.Execute(vq::VerificaCRCPelaLinhaComando());
    status = loader.vqHouveErro() ? 1 : 0;
  } catch (const std::exception& e) {
    // Failures outside the run's own error path (the loader's log is saved by now).
    vq::MostreMensagemErro(e.what());
    status = 1;
  }
  return status;
}
