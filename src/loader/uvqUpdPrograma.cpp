// The loader program around one run.
#include "loader/uvqUpdPrograma.h"

#include <exception>
#include <string>
#include <vector>

#include "loader/uvqUpdInicializacao.h"
#include "loader/uvqUpdLoader.h"
#include "support/uvqUpdLoaderStatus.h"

namespace vq {

int ProgramaLoaderQX(int argc, char** argv, std::optional<int> ciclosEspera) {
  try {
    InicializeProcesso();
  } catch (const std::exception& e) {
    MostreMensagemErro(e.what());
    return 1;
  }
  DefinaArgumentosLinhaComando(plat::ArgumentosPrograma(argc, argv));
  int status = 1;
  try {
    TvqUpdLoader loader(vqIni());
    loader.FalhaInicial(ErroInicializacao());
    if (ciclosEspera) loader.CiclosEsperaChamador(*ciclosEspera);
    loader.Execute(VerificaCRCPelaLinhaComando());
    status = loader.vqHouveErro() ? 1 : 0;
  } catch (const std::exception& e) {
    // Failures outside the run's own error path (the loader's log is saved by now).
    MostreMensagemErro(e.what());
    status = 1;
  }
  return status;
}

}  // namespace vq
