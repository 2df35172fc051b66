// The update decision: compares every requirement with the local history, the
// files on disk and optionally CRC-32, writes the unsatisfied ones as change
// records for the update executor, and replaces the executor itself at once
// when a newer one is required.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "support/uvqUpdClasseBasica.h"
#include "support/uvqUpdIni.h"
#include "support/uvqUpdLog.h"
#include "verification/uvqUpdConstante.h"
#include "verification/uvqUpdDadosAlteracoes.h"
#include "verification/uvqUpdDadosHistorico.h"
#include "verification/uvqUpdDadosRequisitos.h"

namespace vq {

class TvqUpdVerificacao : public TvqUpdClasseBasica {
 public:
  // Loads the history (vqExec.hst of vqConfig()) at once; a missing file
  // leaves it empty. poIni may be null (then the settings' defaults hold).
  TvqUpdVerificacao(TvqUpdLog& poLog, TvqUpdLog& poLogResultUpdate, int pncdSistema, TvqUpdIni* poIni);
  ~TvqUpdVerificacao() override;

  // True when an update is needed: the change records (vqVerify.lcm) and the
  // requirements (vqExec.req) are then saved for the executor. A required
  // executor is checked and, when outdated, replaced during the call. Every
  // failure propagates.
  bool EhNecessarioAtualizarSistema(std::string_view pDadosRequisitos, bool pVerificaCRC,
                                    bool pbAtualizacaoVersionada);

  // Integrity pass over the requirements: every installed file of an update
  // action must match its nuCRC. A non-empty text replaces the requirements
  // held first; an empty one checks those already held.
  void VerifiqueAtualizacao(std::string_view pDadosRequisitos);

  // True when the file matches the required signed decimal CRC-32, when none
  // is required (empty or "0"), or when the path is the running program.
  bool CompararCRC(const std::string& psArquivo, const std::string& psRequerido);
  // Raises message 33 when a required CRC-32 does not match or the file is
  // missing. psNome, when given, is the name the log and the message show
  // (the destination of a file checked before it is put in place).
  void VerificarIntegridade(const std::string& psArquivo, const std::string& psRequerido,
                            const std::string& psNome = {});

  // The summary of an FTP error text that carries an "ExceptionClass" line:
  // "Não foi possível tentar a atualização no <local> local update. Retorno do
  // FTP: <server reply>". False when there is none.
  static bool ResumirErroServidor(std::string_view psErro, std::string_view psLocal, std::string& psResumo);

  TvqUpdDadosRequisitos& arqRequisitos() { return *FarqRequisitos; }
  TvqUpdDadosAlteracoes& arqAlteracoes() { return *FarqAlteracoes; }
  TvqUpdDadosHistorico& arqHistorico() { return *FarqHistorico; }

 private:
  // The working values of the current requirement.
  struct TRequisito {
    std::string nmObjeto;
    std::string cdSistema;
    std::string nuControleTexto;
    int nuControle = 0;
    int acao = 0;  // low byte of cdTipoOperacao
    std::string origem1, origem2, origem3;  // put together by MonteOrigens
    bool bOrigem2 = false, bOrigem3 = false;
    std::string destino;
  };

  // Positions of the requirement fields in the text being decided; -1 for a
  // field its version lacks (reading it raises the missing-field error).
  struct TPosicoesRequisito {
    int cdSistema = -1, nuSeqObjeto = -1, nmObjeto = -1, nmLocalDestino = -1, nmLocalOrigem = -1,
        nuControle = -1, cdTipoOperacao = -1, deLocalUpdate = -1, deUsuario = -1, deSenha = -1, nuCRC = -1,
        deLocalUpdate2 = -1, deLocalUpdate3 = -1, flDisponivel1 = -1, flDisponivel2 = -1, flDisponivel3 = -1;
  };

  // One log line, "timestamp : " + prefix + the pieces, the pieces assembled
  // in one reused buffer: thousands of lines per run.
  template <typename... T>
  void Registre(std::string_view psPrefixo, const T&... psPartes) {
    FsLinha.clear();
    (FsLinha.append(std::string_view(psPartes)), ...);
    FoLog.AddLogComPrefixo(psPrefixo, FsLinha);
  }
  template <typename... T>
  void Log(const T&... psPartes) { Registre("", psPartes...); }
  template <typename... T>
  void SubLog(const T&... psPartes) { Registre(" - ", psPartes...); }
  template <typename... T>
  void SubLog2(const T&... psPartes) { Registre(" # ", psPartes...); }

  void ResolvaPosicoesRequisitos();
  // The current requirement's value at a resolved position.
  const std::string& CampoRequisito(int pnPosicao, std::string_view psNome) const;
  void LeiaRequisito(TRequisito& req, bool pbVersaoInicial);
  void MonteOrigens(TRequisito& req);
  std::string Destino(const std::string& psLocalDestino, const std::string& psObjeto);
  const std::string& NomeComputador();
  // The use-computer-name setting, read once per run; its trace line is
  // written on every call, as the configuration reader's getter does.
  bool UsaNomeComputador();

  void CompareArquivos(bool pVerificaCRC, bool pbAtualizacaoVersionada, bool pbVersaoInicial);
  bool DecidaAcao(TRequisito& req, bool pVerificaCRC, bool pbAtualizacaoVersionada, bool pbVersaoInicial);
  bool ObjetoAtualizadoNoHistorico(const TRequisito& req, int pnAcao, bool pbPodeDowngrade, bool pVerificaCRC);
  bool CompararNroControle(bool pbPodeDowngrade, int pnRequerido, int pnLocal);
  bool CompararNomeComputador(const std::string& psEsteComputador, const std::string& psComputadorRegistrado);
  std::optional<plat::InfoArquivo> InfoDestino(const std::string& psArquivo);
  bool CompararTamanhoDataHora(const std::string& psArquivo, const std::string& psTamanho,
                               const std::string& psDataHora);
  bool ConteudoZipAusente(const std::string& psDestino);

  // Puts back an executor whose backup is all a broken run left, and drops a
  // stale staged copy.
  void RecupereExecutor();
  bool AtualizarVqExec(const TRequisito& pRequisito, bool pVerificaCRC, bool pbAtualizacaoVersionada,
                       bool pbVersaoInicial);
  // One transfer from one location into the staged copy; raises on failure.
  void CopiarVqExec(const TRequisito& req, const std::string& psOrigem, const std::string& psPreparado,
                    const std::string& psUsuario, const std::string& psSenhaEmbaralhada);
  // The checks a new executor must pass before it replaces anything.
  void VerifiqueArquivoPreparado(const std::string& psPreparado, const std::string& psDestino,
                                 const std::string& psCRC);
  // Checks the staged copy, installs it (backup, rename, backup deleted) and
  // records it in the history, in that order.
  void InstaleVqExec(const TRequisito& req, const std::string& psPreparado, const std::string& psCRC);
  void InserirAlteracao(const std::string& pcdSistema, const std::string& pnuSeqObjeto,
                        const std::string& pnmObjeto, const std::string& psDestino, const std::string& psOrigem1,
                        const std::string& psOrigem2, const std::string& psOrigem3, const std::string& psFlag1,
                        const std::string& psFlag2, const std::string& psFlag3, const std::string& pnuControle,
                        const std::string& pdeUsuario, const std::string& pdeSenha, int pnAcao);
  void InserirAlteracaoVersaoInicial(const std::string& pcdSistema, const std::string& pnuSeqObjeto,
                                     const std::string& pnmObjeto, const std::string& psDestino,
                                     const std::string& psOrigem1, const std::string& pnuControle,
                                     const std::string& pdeUsuario, const std::string& pdeSenha, int pnAcao);
  void SalveHistorico();
  void SalveHistoricoPendente();

  TvqUpdIni* FIni;
  std::unique_ptr<TvqUpdDadosRequisitos> FarqRequisitos;
  std::unique_ptr<TvqUpdDadosHistorico> FarqHistorico;
  std::unique_ptr<TvqUpdDadosAlteracoes> FarqAlteracoes;

  // Filled-in sizes and times not yet saved: written once when the comparison
  // ends or leaves with an exception.
  bool FbHistoricoPendente = false;
  bool FbNomeComputadorLido = false;
  std::string FsNomeComputador;
  std::string FsLinha;
  // Read once per run (NumeroVersao reads the program file's name each time).
  int FnVersao = 0;
  TPosicoesRequisito FPos;
  // History fields, resolved once: the history never changes its fields.
  int FnHstNmComputador = -1, FnHstNuControle = -1, FnHstTmArquivo = -1, FnHstDtHrArquivo = -1;
  bool FbUsaNomeComputadorLido = false;
  bool FbUsaNomeComputador = true;
  std::string FsRastroUsaNomeComputador;
  std::string FsNomeVqExecMaiusculo;
  // MontePathComando of each destination text met in this run.
  std::map<std::string, std::string, std::less<>> FDiretoriosDestino;
  // What stat answered for the destination of the update being decided, so
  // that its existence and its size and time cost one call.
  std::string FsDestinoExaminado;
  std::optional<plat::InfoArquivo> FInfoDestino;
};

}  // namespace vq
