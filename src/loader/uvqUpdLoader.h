// One run of the loader: identifies the station, loads the configuration,
// fetches the requirements, waits for the client to end, decides, and starts
// the update executor or the client. Every failure ends in the error path:
// message box and the status window with the run log.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/uvqUpdClasseBasica.h"
#include "support/uvqUpdIni.h"
#include "support/uvqUpdLog.h"

namespace vq {

class TfvqUpdLoaderStatus;

// The loader's command-line arguments (without the program name), as the
// entry code received them; they are handed on to the program it starts.
void DefinaArgumentosLinhaComando(std::vector<std::string> pArgumentos);
const std::vector<std::string>& ArgumentosLinhaComando();
// The first argument upper-cased (empty without arguments).
const std::string& PrimeiroParametro();
// Whether the first argument turns on the CRC-32 check ("/CHECK" in any case).
bool VerificaCRCPelaLinhaComando();

// The handed-on arguments: a first "/CHECK" (any case) left out, each of the
// others as a blank and the argument in double quotes, escaped by the Windows
// command-line rules so that it reaches the started program unchanged.
std::string ParametrosRepassados();

namespace detail {
// The run log and the second log, made before the base class that writes into
// them and saved after it wrote its last line.
struct LogsDoLoader {
  LogsDoLoader() = default;
  ~LogsDoLoader();
  LogsDoLoader(const LogsDoLoader&) = delete;
  LogsDoLoader& operator=(const LogsDoLoader&) = delete;
  TvqUpdLog FoLogResultUpdateProprio;
  TvqUpdLog FoLogProprio;
  // The bound of the log file in bytes (0: none), set by the loader from its
  // configuration before the save.
  std::uint64_t FnTamanhoMaximoLog = 0;
};
}  // namespace detail

class TvqUpdLoader : private detail::LogsDoLoader, public TvqUpdClasseBasica {
 public:
  // The configuration object gets the run log for its trace lines.
  explicit TvqUpdLoader(TvqUpdIni& poIni);
  // Writes the end lines; the run log is then saved on top of vqVerify.log.
  ~TvqUpdLoader() override;

  void Execute(bool pVerificaCRC);

  void AdicioneConfiguracaoEstacaoNoLog();
  void CarregueConfiguracoesDoINI();

  // The client beside the loader: its own name upper-cased, cut before the
  // first ".", + "APP" (+ the platform's program suffix).
  std::string GetLocalAplicacao() const;
  void ExecuteAtualizacao(bool pbAtualizacaoVersionada);
  void ExecuteSistema();
  // The requirements text and the versioned flag from the application server.
  void BusqueDadosRequisitos(std::string& psRequisitos, bool& pbVersionado);

  const std::string& vqVersaoVqLoader() const { return FVersaoVqLoader; }
  bool vqPodeAtualizar() const { return FPodeAtualizar; }
  int vqCdSistemaGenerico() const { return FcdSistemaGenerico; }
  int vqCdLocalUpdate() const { return FcdLocalUpdate; }
  TvqUpdLog& Log() { return FoLog; }
  // Whether the run ended in the error path (the exit status of the program).
  bool vqHouveErro() const { return FbHouveErro; }
  // The names of the installation's markers (seen by every session and user):
  // "a loader is at work here", "an executor is at work here".
  static constexpr std::string_view kMarcadorLoader = "TfvqUpdLoaderStatus";
  static constexpr std::string_view kMarcadorExecutor = "TfvqUpdExecStatus";
  // Whether the run stopped because another loader was running.
  bool vqOutroLoaderExecutando() const { return FbOutroLoader; }

  // A failure of the start-up (the configuration's safety copy could not be
  // written, ...): the run goes straight to its error path with this text.
  void FalhaInicial(std::string psErro) { FsErroInicial = std::move(psErro); }

  // Cycles of the wait for the client (400 of 300 ms); the test entry shortens it.
  void CiclosEsperaChamador(int pnCiclos) { FnCiclosEspera = pnCiclos; }

 private:
  void AtualizeTarefa(const std::string& psTarefa);
  // Takes the marker "an executor is at work here", waiting for another
  // session's executor at most TempoEsperaEmUsoSegundos; without it
  // FbAtualizacaoEmAndamento is set.
  void TomeMarcadorExecutor();
  // Puts the executor back from "_vqExec" when a replacement was cut between its renames.
  void RestaureExecutorInterrompido();

  TvqUpdIni& FoIni;
  std::string FVersaoVqLoader;
  bool FPodeAtualizar = true;
  int FcdSistemaGenerico = -1;
  int FcdLocalUpdate = 0;
  int FnCiclosEspera = 400;
  bool FbHouveErro = false;
  bool FbOutroLoader = false;
  std::string FsErroInicial;
  // Whether an executor of another session or user kept the installation
  // for the whole wait: the client then starts without an update.
  bool FbAtualizacaoEmAndamento = false;
  // Held for the whole run: excludes every other loader of the installation.
  std::unique_ptr<plat::MarcadorInstalacao> FoMarcadorLoader;
  // Held while this run reads and changes the installation, let go right
  // before the executor starts: no executor works under this run's feet.
  std::unique_ptr<plat::MarcadorInstalacao> FoMarcadorExecutor;
  std::unique_ptr<TfvqUpdLoaderStatus> oUpdLoaderStatus;
};

}  // namespace vq
