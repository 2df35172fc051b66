// Brings one file from an update location to a local path (copy, FTP or HTTP(S)),
// with retries, a backup of the file it replaces and its restore on failure.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vq {

class TvqUpdLog;

// Time-out of the FTP transfer and sockets and of the HTTP connection, in
// milliseconds. 60000 from start-up on; only tests change it.
int TimeoutTransferenciaMS();
void DefinaTimeoutTransferenciaMS(int pnMilissegundos);

// Kind of an update location, by its prefix (ASCII letters compared without case).
bool EhLocalFTP(std::string_view psLocal);    // "FTP:", "FTPPASSIVO:", "FTPNATIVO:"
bool EhLocalHTTP(std::string_view psLocal);   // "HTTP:"
bool EhLocalHTTPS(std::string_view psLocal);  // "HTTPS:"
bool EhLocalDDS(std::string_view psLocal);    // "DDS:" (recognised, never transferred)

// The location as logs and messages show it: a password written inside it
// ("scheme://user:password@host/...", "FTP:user:password@host\...") becomes "***".
std::string LocalSemSenha(std::string_view psLocal);

// The backup of a destination: "_" before its file name, in the same directory.
std::string NomeBackup(std::string_view psDestino);
// Each answers false with the reason in UltimoErro. A backup whose destination
// is missing is the only copy of the file: it is never deleted, only put back.
bool CrieBackupDestino(const std::string& psDestino);
bool RestaureBackupDestino(const std::string& psDestino);
bool ApagueBackupDestino(const std::string& psDestino);

// Where a new file waits, beside its destination, until it has been checked.
std::string NomePreparado(std::string_view psDestino);
// Puts a checked staged file in place of the destination: backup of the old
// file, rename, deletion of the backup. False with the reason in UltimoErro;
// the staged file is then gone and the old file is back unless the new one
// is already in place (only the backup's deletion failed).
bool InstaleArquivoPreparado(const std::string& psPreparado, const std::string& psDestino);

// Copies a local or network file over the destination (creating its directory).
// The destination is replaced only by a complete copy. False: message 12.
bool CopieArquivoLocal(const std::string& psOrigem, const std::string& psDestino);

// "http://h/a/b" -> "FTP:h\a\b": a file is sent to an HTTP location over FTP.
std::string ConvertaHTTPParaFTP(std::string_view psDestino);

// Fetches the source location into the destination. True when the file is in
// place; false with the reason in UltimoErro (empty when every HTTP attempt
// failed with N >= 1, or for a "DDS:" source: the reasons are then in the log).
// Holds the file-operations lock for its whole run. pLog may be null.
bool CopieArquivo(const std::string& psOrigem, const std::string& psDestino, const std::string& psUsuario,
                  const std::string& psSenha, bool pbManterBackup, TvqUpdLog* pLog,
                  const std::string& psProxyHost, int pnProxyPort, int pnMaximoTentativas,
                  int pnEsperaSegundos);

// The network attempts and the pause between them. The defaults are the real
// FTP and HTTP transfers and a blocking sleep; tests put doubles in their place.
struct TvqTentativasDownload {
  std::function<bool(const std::string& origem, const std::string& destino, const std::string& usuario,
                     const std::string& senha)>
      ftp;
  std::function<bool(const std::string& url, const std::string& destino, const std::string& usuario,
                     const std::string& senha, const std::string& proxyHost, int proxyPort)>
      http;
  std::function<void(int milissegundos)> pausa;
};

// Test seam for the steps that change files while a file is replaced (names
// "apagar", "renomear", "copiar", "permissoes", "gravar"): the function set by
// TvqGanchoPassos is called before each with the step and its path, and an
// answer other than 0 makes the step fail with that system error code. A test
// may also end the process there to stand for a kill at that point.
using TvqPassoArquivo = std::function<int(std::string_view passo, const std::string& caminho)>;
// 0 without a hook; otherwise the hook's answer.
int ConsultePasso(std::string_view psPasso, const std::string& psCaminho);

class TvqGanchoPassos {
 public:
  explicit TvqGanchoPassos(TvqPassoArquivo pPasso);
  ~TvqGanchoPassos();
  TvqGanchoPassos(const TvqGanchoPassos&) = delete;
  TvqGanchoPassos& operator=(const TvqGanchoPassos&) = delete;

 private:
  TvqPassoArquivo FAnterior;
};

// Replaces the attempts while it lives (an empty member keeps the current one),
// and puts the previous ones back when it goes away. For tests.
class TvqGanchoTentativasDownload {
 public:
  explicit TvqGanchoTentativasDownload(TvqTentativasDownload pTentativas);
  ~TvqGanchoTentativasDownload();
  TvqGanchoTentativasDownload(const TvqGanchoTentativasDownload&) = delete;
  TvqGanchoTentativasDownload& operator=(const TvqGanchoTentativasDownload&) = delete;

 private:
  TvqTentativasDownload FAnteriores;
};

}  // namespace vq
