// The update executor: applies the change records the loader wrote
// (vqVerify.lcm, with the requirements in vqExec.req), all or nothing.
// Every record is checked before anything is touched; every file is staged
// (fetched and checked) before the first one is applied; the apply phase is
// journalled, so a failure rolls back what was done and a crash is recovered
// by the next start. Then the programs of the update are run, the history is
// saved, the result is written and the client is started.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "support/uvqUpdIni.h"
#include "support/uvqUpdLog.h"
#include "verification/uvqUpdLocaisUpdate.h"

namespace vq {

// "<client path>" ["-v"] "arg"...: the client, the versioned flag and the
// arguments handed on to the client.
struct TvqLinhaComandoExecutor {
  std::string cliente;
  bool versionado = false;
  std::vector<std::string> repassados;
};
// Raises Excecao (message 108) without a client path.
TvqLinhaComandoExecutor LeiaLinhaComandoExecutor(const std::vector<std::string>& pArgumentos);

// Progress for the status window: what is done now, and counts of files and
// bytes across staging and applying.
struct TvqProgressoExecutor {
  std::string tarefa;
  int arquivosFeitos = 0, arquivosTotal = 0;
  std::uint64_t bytesFeitos = 0, bytesTotal = 0;
};
using TvqOnProgresso = std::function<void(const TvqProgressoExecutor&)>;

class TvqUpdExecutor {
 public:
  // The window class of the executor's status window, and so the name of the
  // installation's marker "an executor is at work here".
  static constexpr std::string_view kClasse = "TfvqUpdExecStatus";

  // poIni may be null (then the settings' defaults hold). The log is not owned.
  TvqUpdExecutor(TvqUpdLog& poLog, TvqUpdIni* poIni);

  // The whole run with the executor's command line (without the program
  // name): 0 after a completed update or one postponed because a program
  // uses a file it would replace (nothing applied), 1 after a refused or
  // rolled-back one or when another executor is at work (that one ends at
  // once and starts nothing). The client is started in every other case.
  int Execute(const std::vector<std::string>& pArgumentos);

  void OnProgresso(TvqOnProgresso p) { FOnProgresso = std::move(p); }
  // The caller holds the installation's executor marker already.
  void MarcadorDoChamador() { FbMarcadorDoChamador = true; }
  // Whether an auShutdown record asked for a restart.
  bool ReinicioNecessario() const { return FbReiniciar; }
  // The text of the failure that ended the run; empty after success.
  const std::string& Erro() const { return FsErro; }

 private:
  struct TRegistro {
    std::string nuSeqObjeto, cdSistema, nmObjeto, destino, nuControle, usuario, senha, nuCRC;
    int acao = 0;           // as written in the change record
    int acaoHistorico = 0;  // as the requirement names it (5 stays 5)
    bool versaoInicial = false;
    bool ignorado = false;  // an unsupported action skipped by the setting
    TvqLocaisUpdate locais;
    std::string preparado;
    std::uint64_t tamanho = 0;
    // A ZIP archive's unpacked files, relative to the installation folder.
    std::vector<std::string> conteudo;
    // What was checked: the staged file and each unpacked one.
    std::optional<plat::IdentidadeArquivo> identidade;
    std::vector<std::optional<plat::IdentidadeArquivo>> identidadesConteudo;
  };

  std::vector<TRegistro> LeiaRegistros();
  void ValideDestino(const TRegistro& r);
  void Prepare(std::vector<TRegistro>& pRegistros);
  void BusqueArquivo(TRegistro& r, const std::string& psOrigem);
  // Every check a staged file must pass before it may replace anything.
  void VerifiqueArquivoPreparado(const TRegistro& r);
  // Unpacks a staged ZIP archive beside it and checks where its files go.
  void PrepareConteudoZip(TRegistro& r);
  static std::string PastaConteudoZip(const TRegistro& r) { return r.preparado + ".zip/"; }
  // Waits (bounded) while a running program uses a file the update would
  // replace or remove; false when one still does: nothing may be applied.
  bool EspereArquivosLivres(const std::vector<TRegistro>& pRegistros);
  void Aplique(std::vector<TRegistro>& pRegistros);
  void ExecuteProgramas(const std::vector<TRegistro>& pRegistros);
  void SalveHistorico();
  void GraveResultado();
  void IniciarCliente();
  void Progresso(std::string psTarefa);
  std::string Rotulo(const TRegistro& r) const;

  TvqUpdLog& FoLog;
  TvqUpdIni* FIni;
  TvqLinhaComandoExecutor FLinha;
  TvqOnProgresso FOnProgresso;
  TvqProgressoExecutor FProgresso;
  bool FbReiniciar = false;
  std::string FsAdiado;  // why the update was postponed
  bool FbMarcadorDoChamador = false;
  std::string FsErro, FsRegistroFalho;
  std::vector<std::string> FExecutados;
};

}  // namespace vq
