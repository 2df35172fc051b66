// The loader run: station lines, configuration, requirements, the wait for the
// client, the decision and the start of the next program, with its error path.
#include "loader/uvqUpdLoader.h"

#include <iostream>
#include <stdexcept>

#include "loader/uvqUpdEsperaChamador.h"
#include "loader/uvqUpdRequisitos.h"
#include "platform/platform.h"
#include "support/uvqUpdConfig.h"
#include "support/uvqUpdException.h"
#include "support/uvqUpdLoaderStatus.h"
#include "support/uvqUpdTexto.h"
#include "support/uvqUpdUtil.h"
#include "transfer/uvqUpdCopieArquivo.h"
#include "transfer/uvqUpdJornalAplicacao.h"
#include "verification/uvqUpdConstante.h"
#include "verification/uvqUpdVerificacao.h"

namespace vq {

namespace {

// The command line as last given, with its first entry kept in capitals so PrimeiroParametro and
// VerificaCRCPelaLinhaComando compare without converting it again.
struct Argumentos {
  std::vector<std::string> lista;
  std::string primeiro;
};

// One instance for the whole process, built on the first call; until DefinaArgumentosLinhaComando
// runs, every reader sees an empty list and an empty first parameter.
Argumentos& TodosArgumentos() {
  static Argumentos a;
  return a;
}

// One step of the wait for another session's executor.
constexpr int kPassoEsperaMs = 250;

// Wraps the text in double quotes without escaping anything inside, for log and error texts only
// (abc becomes "abc"); command lines use ArgumentoEntreAspas instead.
std::string EntreAspas(std::string_view s) {
  // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict) on "x" + std::string.
  std::string r;
  // Room for the text and its two quotes, so the appends below do not reallocate.
  r.reserve(s.size() + 2);
  return r.append(1, '"').append(s).append(1, '"');
}

}  // namespace

// Replaces any earlier list. The first entry is stored in capitals, so "/check", "/Check" and
// "/CHECK" all match later; an empty list leaves it empty, and then no CRC check is asked for.
void DefinaArgumentosLinhaComando(std::vector<std::string> pArgumentos) {
  Argumentos& a = TodosArgumentos();
  a.lista = std::move(pArgumentos);
  a.primeiro = a.lista.empty() ? std::string() : MaiusculasAnsi(a.lista.front());
}

const std::vector<std::string>& ArgumentosLinhaComando() { return TodosArgumentos().lista; }
const std::string& PrimeiroParametro() { return TodosArgumentos().primeiro; }
// Both sides go through MaiusculasAnsi, so the comparison is case-insensitive.
bool VerificaCRCPelaLinhaComando() { return PrimeiroParametro() == MaiusculasAnsi("/check"); }

// Each argument is quoted and preceded by a space, so the result is empty or starts with a space
// and can be appended straight after a caller's own first argument. A "/check" is dropped only in
// first position: for {"/check", "a"} only the quoted a remains.
std::string ParametrosRepassados() {
  const auto& lista = ArgumentosLinhaComando();
  std::string r;
  for (std::size_t i = 0; i < lista.size(); ++i) {
    if (i == 0 && MaiusculasAnsi(lista[0]) == "/CHECK") continue;
    r += ' ';
    r += ArgumentoEntreAspas(lista[i]);
  }
  return r;
}

// Runs after the TvqUpdLoader destructor, since a base is destroyed after the derived class, so
// FnTamanhoMaximoLog already holds the size read there when the log is saved.
detail::LogsDoLoader::~LogsDoLoader() {
  try {
    FoLogProprio.SalveLog(vqConfig().GetLocalArquivoLogVqVerify(), true, FnTamanhoMaximoLog);
  } catch (const std::exception& e) {
    // Nothing is left to show it; a log that cannot be saved is still reported.
    std::cerr << "vqVerify.log: " << e.what() << std::endl;
  }
}

// TvqUpdClasseBasica is handed references to the log members of detail::LogsDoLoader. The
// configuration is pointed at FoLog so its reads are logged here until the destructor detaches it.
TvqUpdLoader::TvqUpdLoader(TvqUpdIni& poIni)
    : detail::LogsDoLoader(),
      TvqUpdClasseBasica(FoLogProprio, FoLogResultUpdateProprio, -1, "TvqUpdLoader"),
      FoIni(poIni) {
  DefinirArquivoVersao(plat::CaminhoExecutavel());
  FcdSistemaGenerico = -1;
  FoIni.vqLog(&FoLog);
  // Holds until CarregueConfiguracoesDoINI replaces it with the configured value.
  FPodeAtualizar = true;
  FoLog.AddSubLog("Diretório de trabalho: " + vqConfig().vqDiretorioTrabalho());
  FVersaoVqLoader = VersaoArquivo(plat::CaminhoExecutavel());
  FoLog.AddSubLog("Versao do VqLoader: " + FVersaoVqLoader);
  FoLog.AddLog("FIM - Create");
}

TvqUpdLoader::~TvqUpdLoader() {
  // Read once per run, for the save that follows; a bad value is logged here.
  int kb = TvqUpdIni::kTamanhoMaximoLogKBPadrao;
  try {
    kb = FoIni.GetTamanhoMaximoLogKB();
  } catch (const std::exception& e) {
    FoLog.AddLogErro("TamanhoMaximoLogKB não lido (" + std::string(e.what()) + "). Usando o padrão: " +
                     std::to_string(kb) + " KB.");
  }
  // Widened to 64 bits before multiplying, so a large KB count cannot overflow int; 512 KB becomes
  // 524288 bytes.
  FnTamanhoMaximoLog = static_cast<std::uint64_t>(kb) * 1024u;
  FoLog.AddLog("INICIO - Destroy...");
  FoLog.AddLog("FIM - Destroy...");
  // The configuration object outlives the run; it must not keep writing here.
  if (FoIni.vqLog() == &FoLog) FoIni.vqLog(nullptr);
}

// The status window exists only while this run holds the loader marker; otherwise task texts are
// dropped.
void TvqUpdLoader::AtualizeTarefa(const std::string& psTarefa) {
  if (oUpdLoaderStatus) oUpdLoaderStatus->AtualizeTarefa(psTarefa);
}

void TvqUpdLoader::AdicioneConfiguracaoEstacaoNoLog() {
  FoLog.AddLog("INICIO - AdicioneConfiguracaoEstacaoNoLog...");
  FoLog.AddSubLog("Verificando identificação da máquina local... ");
  FoLog.AddSubLog(" - IP : " + IPLocal());
  FoLog.AddSubLog(" - Nome do computador : " + NomeComputadorRede());
  FoLog.AddSubLog("Verificando nome do usuário");
  FoLog.AddSubLog(" - Usuário logado : " + UsuarioLogado());
  FoLog.AddSubLog("Verificando configurações regionais");
  FoLog.AddSubLog(" - Configuracao de data : " + plat::PadraoDataCurta());
  FoLog.AddSubLog(" - Configuracao de hora : " + plat::PadraoHoraCurta());
  FoLog.AddLog("FIM - AdicioneConfiguracaoEstacaoNoLog");
}

// Throws TvqUpdException when the file is missing or when the local update or CdSistema is not an
// integer. The logged values are only read, not checked.
void TvqUpdLoader::CarregueConfiguracoesDoINI() {
  FoLog.AddLog("INICIO - CarregueConfiguracoesDoINI...");
  std::string arquivo = vqConfig().GetLocalArquivoVqCfgIni();
  if (!plat::ArquivoExiste(arquivo)) throw TvqUpdException("O arquivo " + EntreAspas(arquivo) + " não existe.", FoLog);

  FoLog.AddSubLog("Carregando local update do vqCFG.ini...");
  std::string local = FoIni.getLocalUpdate();
  // A blank local update keeps the current FcdLocalUpdate. A padded value such as " 12 " is
  // trimmed and parsed as 12, though the log shows the untrimmed text.
  if (!Apare(local).empty()) {
    int numero = 0;
    if (!TextoParaInt32(Apare(local), numero))
      throw TvqUpdException(
          "Local de update é inválido. Esperado um número inteiro. Valor informado: " + EntreAspas(local) + ".", FoLog);
    FcdLocalUpdate = numero;
    FoLog.AddSubLog("Novo local update: " + local);
  } else {
    FoLog.AddSubLog("Nenhum local update setado no vqCFG.ini. Usando local update default.");
  }

  FoLog.AddSubLog("Carregando CdSistema do vqCFG.ini...");
  std::string sistema = FoIni.getCdSistema();
  int cdSistema = 0;
  if (!TextoParaInt32(Apare(sistema), cdSistema))
    throw TvqUpdException("CdSistema é inválido. Esperado um número inteiro. Valor informado: " + EntreAspas(sistema) + ".",
                          FoLog);
  FcdSistema = cdSistema;

  FPodeAtualizar = FoIni.getPodeAtualizar();
  FoLog.AddSubLog("Carregando MaximoTentativasDownload do vqCFG.ini...");
  FoLog.AddSubLog("MaximoTentativasDownload: " + std::to_string(FoIni.GetMaximoTentativasDownload()));
  FoLog.AddSubLog("Carregando TempoEsperaSegundosNovaTentativaDownload do vqCFG.ini...");
  FoLog.AddSubLog("TempoEsperaSegundosNovaTentativaDownload: " +
                  std::to_string(FoIni.GetTempoEsperaSegundosNovaTentativaDownload()) + " segundos");
  FoLog.AddSubLog("Carregando EnderecoProxy do vqCFG.ini...");
  FoLog.AddSubLog("EnderecoProxy: " + FoIni.GetProxyHost());
  FoLog.AddSubLog("Carregando PortaProxy do vqCFG.ini...");
  FoLog.AddSubLog("PortaProxy: " + std::to_string(FoIni.GetProxyPort()));
  FoLog.AddLog("FIM - CarregueConfiguracoesDoINI");
}

// DiretorioAplicacao() is joined without a separator, so it must end with one. With a folder
// "/opt/app/" and name "Sistema" the result is "/opt/app/SistemaAPP" plus the platform's program
// suffix.
std::string TvqUpdLoader::GetLocalAplicacao() const {
  return DiretorioAplicacao() + NomeAplicacaoSemExtensao() + "APP" + std::string(plat::kSufixoPrograma);
}

// The command line follows the executor's format: the quoted client path, "-v" for a versioned
// update, then the forwarded arguments. The in-progress check is skipped when this run holds the
// executor marker, since then no other executor can be at work.
void TvqUpdLoader::ExecuteAtualizacao(bool pbAtualizacaoVersionada) {
  FoLog.AddLog("INICIO - ExecuteAtualizacao...");
  FoLog.AddSubLog("Verificando se já não existe uma atualização em andamento...");
  // A run that holds the executor's marker knows none is at work.
  if (!FoMarcadorExecutor && plat::MarcadorInstalacao::Existe(vqConfig().vqDiretorioTrabalho(), kMarcadorExecutor))
    throw TvqUpdException(
        "Não foi possível executar a atualização pois o sistema detectou que já existe uma atualização em andamento.",
        FoLog);
  FoLog.AddSubLog("Nenhuma atualização em andamento");
  std::string parametros = ArgumentoEntreAspas(GetLocalAplicacao());
  if (pbAtualizacaoVersionada) parametros += " \"-v\"";
  parametros += ParametrosRepassados();
  std::string executor = vqConfig().GetLocalVqExec();
  FoLog.AddSubLog("Executando : \"" + executor + "\" - Params : \"" + parametros + "\"");
  // An executor that was just replaced by download has no execute bits yet.
  plat::TorneExecutavel(executor);
  // The executor takes the marker itself (waiting for it a while).
  FoMarcadorExecutor.reset();
  // The marker was already released above; if the start fails, another run may take it before this
  // error is shown.
  if (!ExecutePrograma(executor, parametros))
    throw TvqUpdException(
        "Não foi possível executar a atualização pois ocorreu um erro ao executar o vqExec. Causa: " +
            EntreAspas(UltimoErro()) + ".",
        FoLog);
  FoLog.AddSubLog("Execução OK");
  FoLog.AddLog("FIM - ExecuteAtualizacao");
}

// The client always receives "vqUpdate" as its first argument, then the forwarded ones.
void TvqUpdLoader::ExecuteSistema() {
  std::string cliente = GetLocalAplicacao();
  FoLog.AddSubLog("Executando o sistema de: " + EntreAspas(cliente));
  std::string parametros = "\"vqUpdate\"" + ParametrosRepassados();
  if (!ExecutePrograma(cliente, parametros))
    throw TvqUpdException("Não foi possível executar o sistema. Causa: " + EntreAspas(UltimoErro()) + ".", FoLog);
  FoLog.AddSubLog("Execução OK");
}

void TvqUpdLoader::RestaureExecutorInterrompido() {
  // A run killed between the two renames of the executor's replacement left
  // only its copy "_vqExec": put back now, whatever the server answers later.
  const std::string executor = vqConfig().GetLocalVqExec();
  // Acts only when no executor exists at its path and its backup does; a present executor, or no
  // backup, leaves everything as it is.
  if (plat::CaminhoExiste(executor) || !plat::ArquivoExiste(NomeBackup(executor))) return;
  // A failed restore is logged, not thrown, so the run goes on to the server.
  if (RestaureBackupDestino(executor))
    FoLog.AddSubLog("O vqExec foi restaurado de \"" + NomeBackup(executor) + "\" (substituição interrompida).");
  else
    FoLog.AddLogErro("O vqExec não pôde ser restaurado de \"" + NomeBackup(executor) + "\": " + UltimoErro());
}

// The first try does not wait. After it, 250 ms attempts repeat until the configured seconds pass:
// for 30 s the deadline is now plus 30000 ms, about 120 attempts. The do-while makes at least one
// waiting attempt even with zero seconds.
void TvqUpdLoader::TomeMarcadorExecutor() {
  const std::string pasta = vqConfig().vqDiretorioTrabalho();
  FoMarcadorExecutor = std::make_unique<plat::MarcadorInstalacao>(pasta, kMarcadorExecutor);
  if (FoMarcadorExecutor->Adquirido()) return;
  const int segundos = FoIni.GetTempoEsperaEmUsoSegundos();
  FoLog.AddSubLog("Uma atualização está em andamento nesta instalação (outra sessão ou usuário). Aguardando até " +
                  std::to_string(segundos) + " segundos...");
  AtualizeTarefa("Aguardando a atualização em andamento");
  // 1000LL keeps the product 64-bit.
  const std::int64_t fim = plat::RelogioMs() + 1000LL * segundos;
  do {
    ProcesseMensagensPendentes();
    // Pending window messages are handled before each attempt, so the status window stays
    // responsive during the wait.
    FoMarcadorExecutor = std::make_unique<plat::MarcadorInstalacao>(pasta, kMarcadorExecutor, kPassoEsperaMs);
    if (FoMarcadorExecutor->Adquirido()) {
      FoLog.AddSubLog("A atualização em andamento terminou.");
      return;
    }
  } while (plat::RelogioMs() < fim);
  // No marker is held after a timeout; the flag tells Execute to start the client without
  // updating.
  FoMarcadorExecutor.reset();
  FbAtualizacaoEmAndamento = true;
}

// The request object's task texts are routed to this run's status window.
void TvqUpdLoader::BusqueDadosRequisitos(std::string& psRequisitos, bool& pbVersionado) {
  TvqUpdRequisitos busca(FoLog, FoIni, FcdSistema, FcdSistemaGenerico, FcdLocalUpdate);
  busca.AtualizeTarefa([this](const std::string& t) { AtualizeTarefa(t); });
  busca.BusqueDadosRequisitos(psRequisitos, pbVersionado);
}

// Returns early without a window in two cases: a marker that cannot be taken is shown as an error,
// and a marker held by another loader ends the run silently with FbOutroLoader set.
void TvqUpdLoader::Execute(bool pVerificaCRC) {
  FoLog.AddLog("INICIO - Execute...");
  FoLog.AddLog("Verificando se o vqLoader já esta executando (TfvqUpdLoaderStatus)...");
  bool outro = false;
  try {
    // Per installation, for every session and user of the machine: a loader
    // of another installation, or its error box, is no reason to stop here.
    FoMarcadorLoader = std::make_unique<plat::MarcadorInstalacao>(vqConfig().vqDiretorioTrabalho(), kMarcadorLoader);
    outro = !FoMarcadorLoader->Adquirido();
    if (!outro) oUpdLoaderStatus = std::make_unique<TfvqUpdLoaderStatus>();
  } catch (const std::exception& e) {
    // Only a marker held by another loader means "already running"; any other
    // failure to take one is this run's error. There is no window to show it in.
    oUpdLoaderStatus.reset();
    FoMarcadorLoader.reset();
    FbHouveErro = true;
    const std::string texto = "Houve um erro durante o carregamento do sistema. " + std::string(e.what());
    FoLog.AddLogErro(texto);
    MostreMensagemErro(texto);
    FoLog.AddLog("FIM - Execute");
    return;
  }
  if (outro) {
    oUpdLoaderStatus.reset();
    FoMarcadorLoader.reset();
    FbOutroLoader = true;
    FoLog.AddSubLog("O vqLoader já está executando. O sistema não será carregado.");
    FoLog.AddLog("FIM - Execute");
    return;
  }
  FoLog.AddSubLog("O vqLoader não está executando. Executando o carregamento do sistema...");

  // Releases the window, then the executor marker, then the loader marker whenever Execute leaves,
  // including after the error box below is closed.
  struct LibereStatus {
    std::unique_ptr<TfvqUpdLoaderStatus>& s;
    std::unique_ptr<plat::MarcadorInstalacao>& e;
    std::unique_ptr<plat::MarcadorInstalacao>& l;
    ~LibereStatus() {
      s.reset();
      e.reset();
      l.reset();
    }
  } libere{oUpdLoaderStatus, FoMarcadorExecutor, FoMarcadorLoader};

  AtualizeTarefa("Carregando o sistema");
  oUpdLoaderStatus->AtualizeVersao("Versão do loader: " + FVersaoVqLoader);
  oUpdLoaderStatus->Show();

  try {
    // A start-up configuration error takes the same error path as a failure during the run.
    if (!FsErroInicial.empty()) throw TvqUpdException(FsErroInicial, FoLog);
    // Before anything else: an update that a killed executor left half-applied
    // is finished or undone, so that the decision sees a whole installation.
    // An executor of another session is waited for, never disturbed.
    TomeMarcadorExecutor();
    // Recovery runs only while the executor marker is held; without it another session's executor
    // may still be applying.
    if (FoMarcadorExecutor) {
      if (plat::CaminhoExiste(LocalJornalAplicacao())) AtualizeTarefa("Recuperando uma atualização interrompida");
      RecupereAplicacaoInterrompida(FoLog);
      RestaureExecutorInterrompido();
    }
    AtualizeTarefa("Lendo a configuração da estação");
    AdicioneConfiguracaoEstacaoNoLog();
    AtualizeTarefa("Carregando as configurações do vqCFG.ini");
    CarregueConfiguracoesDoINI();
    AtualizeTarefa("Verificando as configurações do sistema");
    FoLog.AddSubLog("Verificando se pode atualizar a estação...");
    // Three outcomes: updates disabled, an update in another session that did not finish in time,
    // or the full check. The first two start the client unchanged.
    if (!FPodeAtualizar) {
      FoLog.AddSubLog("Não pode atualizar a estação");
      AtualizeTarefa("Executando o sistema");
      ExecuteSistema();
    } else if (FbAtualizacaoEmAndamento) {
      FoLog.AddSubLog(
          "A atualização em andamento em outra sessão não terminou a tempo. O sistema será executado sem atualizar.");
      AtualizeTarefa("Executando o sistema");
      ExecuteSistema();
    } else {
      FoLog.AddSubLog("Pode atualizar a estação");
      FoLog.AddSubLog("Verificando as configurações do Loader...");
      // A negative system code is refused before any request is made.
      if (FcdSistema < 0)
        throw TvqUpdException(
            "O código do sistema está vazio. Verifique se ele foi configurado no arquivo vqCfg.ini", FoLog);
      FoLog.AddSubLog("Sistema=" + std::to_string(FcdSistema));
      FoLog.AddSubLog("Sistema genérico=" + std::to_string(FcdSistemaGenerico));
      FoLog.AddSubLog("Local update=" + std::to_string(FcdLocalUpdate));
      FoLog.AddSubLog("Configurações do Loader OK");
      FoLog.AddSubLog("Conexão remota. Pegado os dados de requisitos do S.A. ZE4...");

      AtualizeTarefa("Buscando os requisitos do servidor de aplicação");
      std::string requisitos;
      bool versionado = false;
      BusqueDadosRequisitos(requisitos, versionado);

      FoLog.AddSubLog("Dados obtidos com sucesso.");
      FoLog.AddSubLog("Verificando a consistência dos requisitos...");
      // Empty requirements are refused instead of being treated as "up to date".
      if (requisitos.empty())
        throw TvqUpdException(
            "Os dados necessários para verificar se o sistema está atualizado estão vazios. Causa: Desconhecida. "
            "Sistema: " +
                EntreAspas(std::to_string(FcdSistema)) + ".",
            FoLog);
      FoLog.AddSubLog("Requisitos OK");

      FoLog.AddLog("Aguardando o encerramento da aplicação " + EntreAspas(GetLocalAplicacao()) + "...");
      {
        // Throws std::runtime_error once every cycle is used. It is not a TvqUpdException, so the
        // catch below logs it itself.
        TvqUpdEsperaChamador espera(GetLocalAplicacao());
        espera.ColocarReticenciasEmMensagensLog(false);
        espera.CiclosEspera(FnCiclosEspera);
        espera.OnLog([this](const std::string& t) { AtualizeTarefa(t); });
        espera.AguardarAteEncerramentoAplicacao();
      }
      FoLog.AddLog("Aplicação encerrada");

      AtualizeTarefa("Verificando se o sistema está atualizado");
      bool necessario = false;
      {
        FoLog.AddSubLog("Criando oUpdVerificacao...");
        // Scoped so the verification object is gone before the executor or client is started.
        TvqUpdVerificacao verificacao(FoLog, FoLogResultUpdate, FcdSistema, &FoIni);
        FoLog.AddSubLog("oUpdVerificacao criado com sucesso...");
        FoLog.AddSubLog("Verificando a necessidade de atualização...");
        if (pVerificaCRC) FoLog.AddSubLog("(Verificação com checagem de integridade via CRC)");
        necessario = verificacao.EhNecessarioAtualizarSistema(requisitos, pVerificaCRC, versionado);
      }

      // Each argument followed by a space, shown on the status window only.
      std::string eco;
      for (const auto& a : ArgumentosLinhaComando()) eco += a + " ";
      if (necessario) {
        FoLog.AddSubLog("O Sistema deve ser atualizado. Atualizando o sistema...");
        AtualizeTarefa("Executando a atualização do sistema");
        AtualizeTarefa("Parâmetros recebidos pelo vqLoader: " + eco);
        ExecuteAtualizacao(versionado);
      } else {
        FoLog.AddSubLog("O sistema já está atualizado.");
        AtualizeTarefa("Executando o sistema");
        AtualizeTarefa("Parâmetros recebidos pelo vqLoader: " + eco);
        ExecuteSistema();
      }
    }
  } catch (const std::exception& e) {
    // The markers are released before the modal box, so an error left on screen blocks no other
    // session or user.
    FbHouveErro = true;
    // The run's work is over: an error box left open must not keep the other
    // sessions and users of the installation from starting or updating.
    FoMarcadorExecutor.reset();
    FoMarcadorLoader.reset();
    std::string texto = "Houve um erro durante o carregamento do sistema. " + std::string(e.what());
    // A TvqUpdException received FoLog when it was built, so only other exceptions are logged
    // here.
    if (!dynamic_cast<const TvqUpdException*>(&e)) FoLog.AddLogErro(texto);
    // The window is present here: it was created before the try block and is released only by the
    // guard.
    oUpdLoaderStatus->AtualizeLogErro(FoLog.Text());
    // A missing local update shows its own text as the task; every other failure shows the generic
    // contact message.
    if (dynamic_cast<const EvqLocalUpdateIndisponivel*>(&e))
      oUpdLoaderStatus->AtualizeTarefa(e.what());
    else
      oUpdLoaderStatus->AtualizeTarefa(
          "Erro ao carregar o sistema.\rFavor entrar em contato com o administrador do sistema.");
    MostreMensagemErro(texto, oUpdLoaderStatus.get());
    oUpdLoaderStatus->Hide();
    // Blocks until the user closes the window; Execute then logs its end and the guard releases
    // everything.
    oUpdLoaderStatus->ShowModal();
  }
  FoLog.AddLog("FIM - Execute");
}

}  // namespace vq
