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
#include "support/uvqUpdTranslator.h"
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
    // The installation's marker, seen by every session and user: the loader
    // that started this executor let it go a moment ago; another executor
    // that took it meanwhile is waited for, as long as a loader would.
    plat::MarcadorInstalacao marcador(vqConfig().vqDiretorioTrabalho(), TvqUpdExecutor::kClasse,
                                      1000 * ini.GetTempoEsperaEmUsoSegundos());
    if (!marcador.Adquirido()) {
      log.AddSubLog(Mensagem(109) + " O vqExec não será executado.");
    } else {
      // The window carries the class other programs look for.
      TfvqUpdLoaderStatus janela(TelaDisponivel(), TvqUpdExecutor::kClasse);
      janela.AtualizeVersao("Versão do vqExec: " + VersaoArquivo(plat::CaminhoExecutavel()));
      janela.Show();
      TvqUpdExecutor executor(log, &ini);
      executor.MarcadorDoChamador();
      executor.OnProgresso([&janela](const TvqProgressoExecutor& p) {
        janela.AtualizeTarefa(p.tarefa);
        if (p.arquivosTotal > 0) {
          janela.AtualizeProgresso(p.arquivosFeitos, p.arquivosTotal);
          janela.AtualizeVersao(Mensagem(121, {std::to_string(p.arquivosFeitos / 2), std::to_string(p.arquivosTotal / 2),
                                               std::to_string(p.bytesFeitos / 2), std::to_string(p.bytesTotal / 2)}));
        }
      });
      status = executor.Execute(plat::ArgumentosPrograma(argc, argv));
      // A restart is never made here: the user is told (headless, the result
      // file says so).
      if (executor.ReinicioNecessario() && janela.Grafico()) MostreMensagemErro(Mensagem(113), &janela);
      if (status != 0 && !executor.Erro().empty()) {
        janela.AtualizeLogErro(log.Text());
        janela.AtualizeTarefa(Mensagem(122));
        MostreMensagemErro(Mensagem(111, {executor.Erro()}), &janela);
        janela.Hide();
        janela.ShowModal();
      }
    }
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
