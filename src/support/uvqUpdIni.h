// The settings of the workstation in the configuration file: cached getters
// with trace lines, and the sections the loader writes back.
#pragma once

#include <string>
#include <string_view>

#include "support/uvqIniFile.h"
#include "support/uvqUpdLog.h"

namespace vq {

// Not thread-safe: one thread uses it. Values are cached once read (an empty
// string is read again on every call); later changes of the file by other
// programs are not seen. Writes go to the file at once.
class TvqUpdIni {
 public:
  // Opens the file that TvqUpdConfig::GetLocalArquivoVqCfgIni names now. The
  // log is not owned and may be null (then no trace lines are written).
  explicit TvqUpdIni(TvqUpdLog* pLog = nullptr);
  TvqUpdIni(const TvqUpdIni&) = delete;
  TvqUpdIni& operator=(const TvqUpdIni&) = delete;

  TvqUpdLog* vqLog() const { return FLog; }
  void vqLog(TvqUpdLog* pLog) { FLog = pLog; }
  const std::string& NomeArquivo() const { return FINI.FileName(); }

  // [VQUPDATE]
  std::string getLocalUpdate();
  std::string getCdSistema();
  bool getPodeAtualizar();
  bool getUsaNomeComputador();
  // For a caller that asks for the setting once per file: the value without
  // the trace line, and the text of the line getUsaNomeComputador would
  // write (after the sub-line's " - "), so that it reads the file once and
  // writes the same line itself each time.
  bool UsaNomeComputadorSemRastro();
  std::string RastroUsaNomeComputador() const;
  int GetMaximoTentativasDownload();
  // Seconds between download attempts, at most kTempoEsperaSegundosMaximo
  // (a larger value is cut down, with a line in the log).
  int GetTempoEsperaSegundosNovaTentativaDownload();
  static constexpr int kTempoEsperaSegundosMaximo = 300;
  std::string GetProxyHost();
  int GetProxyPort();
  std::string GetFakeLocalIP();
  std::string GetFakeNomeMaquina();
  std::string GetFakeUsuarioMaquina();
  // The bound of the run log file in KiB (TamanhoMaximoLogKB, default 2048).
  // A value that is not a positive whole number gives the default, with a
  // line in the log that says so.
  int GetTamanhoMaximoLogKB();
  static constexpr int kTamanhoMaximoLogKBPadrao = 2048;
  // The update executor's settings. How long it waits for a program of an
  // auExecutar record (TempoMaximoExecucaoSegundos, default 300); whether
  // records of actions this platform cannot carry out are skipped with a
  // line each (IgnorarAcoesNaoSuportadas = S) instead of refusing the whole
  // update (N, the default).
  int GetTempoMaximoExecucaoSegundos();
  static constexpr int kTempoMaximoExecucaoSegundosPadrao = 300;
  bool GetIgnorarAcoesNaoSuportadas();
  // The most bytes one ZIP archive may unpack to (TamanhoMaximoZipMB, in MiB,
  // default 1024); a larger one is refused before anything is applied.
  int GetTamanhoMaximoZipMB();
  static constexpr int kTamanhoMaximoZipMBPadrao = 1024;
  // How long a start waits for what another session holds
  // (TempoEsperaEmUsoSegundos, default 30, 0 = not at all): the loader for an
  // executor at work in the same installation, the executor for a program
  // that uses a file it must replace. Then the client starts without the update.
  int GetTempoEsperaEmUsoSegundos();
  static constexpr int kTempoEsperaEmUsoSegundosPadrao = 30;

  // [Servidor]
  std::string getNomeServidorZe4();
  std::string getGuidServidorZe4();
  std::string getEnderecoIPZe4();
  std::string getEnderecoIPSZe4();
  std::string getEnderecoURLZe4();
  std::string getPodeBalancearZE4();
  int GetTimeoutConexaoMs();
  int GetTimeoutInternetMs();
  // How long the socket transport waits for a reply (default 60000).
  int GetTimeoutServidorTravadoMS();

  // [SERVIDOR] of the local update server
  int GetPortaServidorLocalUpdate();
  std::string GetIPServidorLocalUpdate();
  std::string GetPastaDownload();

  // [vqBalanceador]
  std::string getGuidVQBalanceadorZE4();
  // Every address once (case ignored), each followed by CR LF; "IP:"/"URL:"
  // prefixes when the balancer GUID is set.
  std::string getEnderecoVQBalanceadorZE4();

  // [Seguranca]: secrets, never traced.
  std::string GetChaveSenha();
  std::string GetFraseCriptografia();
  // The pinned key of signed updates (base64 DER SubjectPublicKeyInfo); empty:
  // updates are not signed. Read only, never written.
  std::string GetChavePublicaAtualizacao();

  void ApagarSecaoBalanceador();
  void AtualizarSecaoBalanceador(std::string_view psBalanceadores);
  // ApagarSecaoBalanceador followed by AtualizarSecaoBalanceador as one
  // change: the file is written once, and not at all when it already holds
  // that section.
  void SubstituaSecaoBalanceador(std::string_view psBalanceadores);
  // Leaves the file untouched when both keys already hold these values.
  void AtualizarINIRPC(bool pbReconexao, bool pbDispID);
  bool EstaNoServidor() const;

  // At process start: keeps "CopiaSeguranca.txt" beside the default
  // configuration file up to date while that file is sound (it exists and
  // names its GUIDServidor), and puts the copy back in its place when it is
  // not. A target that already holds the bytes is not written again. Throws
  // plat::ErroArquivo when a copy cannot be read or written.
  static void AvaliarIntegridadeArquivoConfiguracao();

 private:
  std::string LeiaTexto(std::string& slot, std::string_view secao, std::string_view chave,
                        std::string_view padrao);
  int LeiaInteiro(int& slot, int vazio, std::string_view secao, std::string_view chave, int padrao);
  bool LeiaSN(std::string& slot, std::string_view chave);
  void Trace(std::string_view rotulo, std::string_view valor);
  std::string TextoRastro(std::string_view rotulo, std::string_view valor) const;

  TIniFile FINI;
  TvqUpdLog* FLog;

  std::string FsLocalUpdate, FsCdSistema, FsPodeAtualizar, FsUsaNomeComputador, FsProxyHost;
  std::string FsFakeLocalIP, FsFakeNomeMaquina, FsFakeUsuarioMaquina;
  std::string FsNomeServidor, FsGuidServidor, FsEnderecoIP, FsEnderecoIPS, FsEnderecoURL, FsPodeBalancear;
  std::string FsIPServidorLocalUpdate, FsPastaDownload;
  std::string FsGuidBalanceador, FsEnderecoBalanceador;
  std::string FsChaveSenha, FsFraseCriptografia;
  std::string FsChavePublicaAtualizacao;
  int FnTimeoutConexaoMS = 0;
  int FnTimeoutInternetMs = 0;
  int FnTimeoutServidorTravadoMS = 0;
  int FnPorta = -1;
  int FnMaximoTentativasDownload = -1;
  int FnTempoEsperaSegundos = -1;
  int FnPortaProxy = -1;
  int FnTamanhoMaximoLogKB = 0;
  int FnTempoMaximoExecucaoSegundos = 0;
  int FnTempoEsperaEmUsoSegundos = -1;
  int FnTamanhoMaximoZipMB = 0;
  std::string FsIgnorarAcoesNaoSuportadas;
};

}  // namespace vq
