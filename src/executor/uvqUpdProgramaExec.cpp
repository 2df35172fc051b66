// The executor program around one run.
#include "executor/uvqUpdProgramaExec.h"

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "executor/uvqUpdExecutor.h"
#include "loader/uvqUpdInicializacao.h"
#include "platform/platform.h"
#include "support/uvqUpdConfig.h"
#include "support/uvqUpdLoaderStatus.h"
#include "support/uvqUpdLog.h"
#include "support/uvqUpdUtil.h"
#include "verification/uvqUpdConstante.h"

namespace vq {

int ProgramaVqExec(int argc, char** argv) {
  try {
    InicializeProcesso();
  } catch (const std::exception& e) {
    MostreMensagemErro(e.what());
    return 1;
  }
  DefinirArquivoVersao(plat::CaminhoExecutavel());
  TvqUpdLog log;
  int status = 1;
  TvqUpdIni& ini = vqIni();
  ini.vqLog(&log);
  log.AddSubLog("Diretório de trabalho: " + vqConfig().vqDiretorioTrabalho());
  log.AddSubLog("Versao do vqExec: " + VersaoArquivo(plat::CaminhoExecutavel()));
  if (!ErroInicializacao().empty()) log.AddLogErro(ErroInicializacao());
  try {
    TvqUpdExecutor executor(log, &ini);
    status = executor.Execute(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    log.AddLogErro(e.what());
    status = 1;
  }
  int kb = TvqUpdIni::kTamanhoMaximoLogKBPadrao;
  try {
    kb = ini.GetTamanhoMaximoLogKB();
  } catch (const std::exception& e) {
    log.AddLogErro("TamanhoMaximoLogKB não lido (" + std::string(e.what()) + ").");
  }
  ini.vqLog(nullptr);
  try {
    log.SalveLog(vqConfig().GetLocalArquivoLogVqExec(), true, static_cast<std::uint64_t>(kb) * 1024u);
  } catch (const std::exception& e) {
    std::cerr << "vqExec.log: " << e.what() << std::endl;
  }
  return status;
}

}  // namespace vq
