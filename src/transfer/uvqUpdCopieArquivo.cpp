// Fetching one file from an update location: location kinds, backups, the
// local copy and the attempt loop around the FTP and HTTP transfers.
#include "transfer/uvqUpdCopieArquivo.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

#include "platform/platform.h"
#include "support/uvqUpdException.h"
#include "support/uvqUpdLog.h"
#include "support/uvqUpdTexto.h"
#include "support/uvqUpdTranslator.h"
#include "support/uvqUpdUtil.h"
#include "transfer/uvqUpdFTP.h"
#include "transfer/uvqUpdFileUtil.h"
#include "transfer/uvqUpdHTTP.h"

namespace vq {

namespace {

// Every thread reads and sets this through atomic load and store. It starts at 60 seconds.
std::atomic<int> gnTimeoutTransferenciaMS{60000};

// These are the attempt functions in force: the real FTP and HTTP transfers and a pause that
// sleeps only for a positive time. TvqGanchoTentativasDownload swaps members in and out.
TvqTentativasDownload& TentativasAtuais() {
  static TvqTentativasDownload atuais{
      [](const std::string& o, const std::string& d, const std::string& u, const std::string& s) {
        return TransfiraArquivoFTP(o, d, u, s);
      },
      [](const std::string& url, const std::string& d, const std::string& u, const std::string& s,
         const std::string& ph, int pp) { return BaixeArquivoHTTP(url, d, u, s, ph, pp); },
      [](int ms) {
        if (ms > 0) plat::Durma(ms);
      }};
  return atuais;
}

bool ComecaCom(std::string_view texto, std::string_view prefixo) {
  // Only the text is upper-cased, so prefixes must be given in capitals: "ftp:x" matches "FTP:".
  return texto.size() >= prefixo.size() && MaiusculasAscii(texto.substr(0, prefixo.size())) == prefixo;
}

bool Existe(const std::string& caminho) { return plat::Examine(caminho).has_value(); }

// Empty by default, so ConsultePasso answers 0 and the real file operations run.
TvqPassoArquivo& PassoAtual() {
  static TvqPassoArquivo passo;
  return passo;
}

// The file steps of a replacement, each first offered to the test seam.
int RenomeieArquivo(const std::string& de, const std::string& para) {
  // A nonzero answer from the hook is returned as the error code, and the rename is not done.
  if (int falha = ConsultePasso("renomear", de)) return falha;
  return plat::Renomeie(de, para);
}

int ApagueArquivo(const std::string& caminho) {
  if (int falha = ConsultePasso("apagar", caminho)) return falha;
  return plat::Apague(caminho);
}

// The retry loop shared by the FTP and the HTTP attempt. Exceptions of the last
// attempt leave the loop after their log line.
template <typename Tentativa>
bool LacoTentativas(const std::string& psMetodo, const std::string& psOrigem, TvqUpdLog* pLog,
                    int pnMaximo, int pnEspera, Tentativa&& tentativa) {
  const auto& pausa = TentativasAtuais().pausa;
  // The location is logged with its password masked.
  const std::string origem = LocalSemSenha(psOrigem);
  const std::string maximo = std::to_string(pnMaximo);
  const std::string espera = std::to_string(pnEspera);
  int n = 1;
  std::string ultimoMotivo;
  do {
    try {
      if (tentativa()) return true;
      if (pLog)
        pLog->AddSubLog(" - Tentativa (" + std::to_string(n) + "/" + maximo + ")" + " de download por FTP de " +
                        origem + " falhou. Aguardando " + espera + " segundos antes de tentar novamente ");
    } catch (const std::exception& e) {
      if (n > pnMaximo) {
        if (pLog)
          pLog->AddSubLog("Download por " + psMetodo + " de " + origem + " falhou. " + "Motivo da falha: " +
                          NomeClasseExcecao(e) + ", " + e.what() + ".");
        throw;
      }
      if (pLog)
        pLog->AddSubLog(" - Tentativa (" + std::to_string(n) + "/" + maximo + ")" + " de download por " +
                        psMetodo + " de " + origem + " falhou. Motivo da falha: " + NomeClasseExcecao(e) +
                        ", " + e.what() + ". Aguardando " + espera + " segundos antes de tentar novamente ");
      // Kept so that, if every attempt fails, the text of the last exception can still serve as
      // the reason.
      ultimoMotivo = e.what();
    }
    ++n;
    // The wait is given in seconds, and the pause takes milliseconds. A zero or negative wait
    // becomes 0, which the default pause does not sleep on.
    if (pausa) pausa(pnEspera > 0 ? pnEspera * 1000 : 0);
  } while (n <= pnMaximo);
  // The caller shows UltimoErro as the reason: an attempt that failed by an
  // exception (a full disk, a refused request) must not leave it empty.
  if (UltimoErro().empty()) DefinaUltimoErro(ultimoMotivo);
  return false;
}

}  // namespace

int TimeoutTransferenciaMS() { return gnTimeoutTransferenciaMS.load(); }
void DefinaTimeoutTransferenciaMS(int pnMilissegundos) { gnTimeoutTransferenciaMS.store(pnMilissegundos); }

// The match ignores case: "ftpPassivo:srv" is an FTP location too.
bool EhLocalFTP(std::string_view psLocal) {
  return ComecaCom(psLocal, "FTP:") || ComecaCom(psLocal, "FTPPASSIVO:") || ComecaCom(psLocal, "FTPNATIVO:");
}
bool EhLocalHTTP(std::string_view psLocal) { return ComecaCom(psLocal, "HTTP:"); }
bool EhLocalHTTPS(std::string_view psLocal) { return ComecaCom(psLocal, "HTTPS:"); }
bool EhLocalDDS(std::string_view psLocal) { return ComecaCom(psLocal, "DDS:"); }

std::string LocalSemSenha(std::string_view psLocal) {
  std::string local(psLocal);
  if (local.find("://") != std::string::npos) return URLSemSenha(local);
  if (!EhLocalFTP(local)) return local;
  // FTP:[user:password@]host\path: the host part ends at the first backslash.
  const std::size_t inicio = local.find(':') + 1;
  std::size_t fim = local.find('\\', inicio);
  if (fim == std::string::npos) fim = local.size();
  // The search runs backwards from just before the first backslash, so an '@' inside the path is
  // never taken for the end of the credentials.
  const std::size_t arroba = local.rfind('@', fim == 0 ? 0 : fim - 1);
  if (arroba == std::string::npos || arroba < inicio) return local;
  const std::size_t doisPontos = local.find(':', inicio);
  if (doisPontos == std::string::npos || doisPontos > arroba) return local;
  return local.substr(0, doisPontos + 1) + "***" + local.substr(arroba);
}

// Puts an underscore before the file name in the same directory: "C:\app\x.exe" gives
// "C:\app\_x.exe", and "x.exe" alone gives "_x.exe".
std::string NomeBackup(std::string_view psDestino) {
  auto barra = psDestino.find_last_of("/\\");
  std::string_view diretorio = barra == std::string_view::npos ? std::string_view{} : psDestino.substr(0, barra + 1);
  std::string_view nome = barra == std::string_view::npos ? psDestino : psDestino.substr(barra + 1);
  return std::string(diretorio) + "_" + std::string(nome);
}

bool CrieBackupDestino(const std::string& psDestino) {
  // Remote destinations get no backup here, and the call reports success.
  if (EhLocalFTP(psDestino) || EhLocalHTTP(psDestino) || EhLocalHTTPS(psDestino)) return true;
  std::lock_guard trava(TravaOperacoesArquivo());
  LimpeUltimoErro();
  const std::string backup = NomeBackup(psDestino);
  if (Existe(backup)) {
    // Without the destination the backup is the only copy of the file (a run
    // ended between the backup and the new file): it stays, to be put back.
    if (!Existe(psDestino)) return true;
    // An older backup is removed first, so the rename below can take its name.
    RetireReadOnly(backup);
    if (int codigo = ApagueArquivo(backup); codigo != 0) {
      DefinaUltimoErro(Mensagem(10, {backup, TextoErroSistema(codigo)}));
      return false;
    }
  }
  CrieDiretorioDestino(psDestino);  // a missing directory shows up in the rename below
  int codigo = RenomeieArquivo(psDestino, backup);
  if (codigo == 0 || codigo == 2) return true;  // 2: no file to back up
  DefinaUltimoErro(Mensagem(13, {psDestino, backup, TextoErroSistema(codigo)}));
  return false;
}

// There are four cases. With the destination present and no backup there is nothing to undo. With
// both present, the destination is deleted and the backup renamed back. With only the backup, it
// is renamed. With neither, the result is true.
bool RestaureBackupDestino(const std::string& psDestino) {
  if (EhLocalFTP(psDestino)) return true;
  std::lock_guard trava(TravaOperacoesArquivo());
  // Unlike the other backup steps, this one does not clear UltimoErro, so the reason of the
  // failure being undone survives a successful restore.
  const std::string backup = NomeBackup(psDestino);
  const bool destinoExiste = Existe(psDestino);
  const bool backupExiste = Existe(backup);
  if (destinoExiste && !backupExiste) return true;
  int codigo = 0;
  if (destinoExiste) {
    // Clearing the read-only bit must not wipe the reason of the failed
    // transfer that is being rolled back.
    const std::string motivo = UltimoErro();
    RetireReadOnly(psDestino);
    DefinaUltimoErro(motivo);
    codigo = ApagueArquivo(psDestino);
    if (codigo != 0) DefinaUltimoErro(Mensagem(10, {psDestino, TextoErroSistema(codigo)}));
  }
  if (codigo == 0 && backupExiste) codigo = RenomeieArquivo(backup, psDestino);
  if (codigo == 0) return true;
  DefinaUltimoErro(Mensagem(13, {backup, psDestino, TextoErroSistema(codigo)}));
  return false;
}

bool ApagueBackupDestino(const std::string& psDestino) {
  if (EhLocalFTP(psDestino)) return true;
  std::lock_guard trava(TravaOperacoesArquivo());
  LimpeUltimoErro();
  const std::string backup = NomeBackup(psDestino);
  if (!Existe(backup)) return true;
  // With no destination the backup may be the only copy, so it is kept and the call fails.
  if (!Existe(psDestino)) {
    DefinaUltimoErro("The file \"" + psDestino + "\" is missing; its backup \"" + backup + "\" is kept.");
    return false;
  }
  RetireReadOnly(backup);
  if (int codigo = ApagueArquivo(backup); codigo != 0) {
    DefinaUltimoErro(Mensagem(10, {backup, TextoErroSistema(codigo)}));
    return false;
  }
  return true;
}

// "x.dll" is staged as "x.dll.novo" beside it.
std::string NomePreparado(std::string_view psDestino) { return std::string(psDestino) + ".novo"; }

bool InstaleArquivoPreparado(const std::string& psPreparado, const std::string& psDestino) {
  // The order is backup, then rename of the staged file, then deletion of the backup. The helpers
  // take TravaOperacoesArquivo again while this call holds it, so the same thread locks it more
  // than once.
  std::lock_guard trava(TravaOperacoesArquivo());
  // The reason of the failure is already in UltimoErro; a staged file that
  // cannot be deleted is replaced or removed by the next run.
  auto descartePreparado = [&] { ApagueArquivo(psPreparado); };
  if (!CrieBackupDestino(psDestino)) {
    descartePreparado();
    return false;
  }
  if (int codigo = RenomeieArquivo(psPreparado, psDestino); codigo != 0) {
    const std::string motivo = Mensagem(13, {psPreparado, psDestino, TextoErroSistema(codigo)});
    DefinaUltimoErro(motivo);
    // After a successful restore, the rename failure is left as the reason. A failed restore
    // leaves its own message instead.
    if (RestaureBackupDestino(psDestino)) DefinaUltimoErro(motivo);
    descartePreparado();
    return false;
  }
  return ApagueBackupDestino(psDestino);
}

bool CopieArquivoLocal(const std::string& psOrigem, const std::string& psDestino) {
  std::lock_guard trava(TravaOperacoesArquivo());
  if (!CrieDiretorioDestino(psDestino)) return false;
  // The source's read-only flag is cleared before copying, and a failure there ends the copy.
  if (!RetireReadOnly(psOrigem)) return false;
  // The platform copy writes a temporary file and renames it, so a failed copy
  // never leaves a partial destination.
  int codigo = ConsultePasso("copiar", psDestino);
  // Runs only when the "copiar" hook answered 0. A hook failure is reported as message 12, just
  // like a real one.
  if (codigo == 0) codigo = plat::CopieArquivo(psOrigem, psDestino);
  if (codigo != 0) {
    DefinaUltimoErro(Mensagem(12, {psOrigem, psDestino, TextoErroSistema(codigo)}));
    return false;
  }
  return true;
}

std::string ConvertaHTTPParaFTP(std::string_view psDestino) {
  std::size_t corte = EhLocalHTTPS(psDestino) ? 8 : 7;
  std::string resto(psDestino.substr(std::min(corte, psDestino.size())));
  for (char& c : resto)
    if (c == '/') c = '\\';
  return "FTP:" + resto;
}

bool CopieArquivo(const std::string& psOrigem, const std::string& psDestino, const std::string& psUsuario,
                  const std::string& psSenha, bool pbManterBackup, TvqUpdLog* pLog,
                  const std::string& psProxyHost, int pnProxyPort, int pnMaximoTentativas,
                  int pnEsperaSegundos) {
  std::lock_guard trava(TravaOperacoesArquivo());
  bool resultado = false;
  bool backupFeito = false;
  std::string destino = psDestino;
  LimpeUltimoErro();
  try {
    // An origin that Apare leaves empty returns false before any backup is made.
    if (Apare(psOrigem).empty()) return false;
    if (pbManterBackup) {
      // The backup comes first, on the destination as given. backupFeito records that a restore is
      // owed if an exception follows.
      if (!CrieBackupDestino(destino)) return false;
      backupFeito = true;
    }
    const TvqTentativasDownload& tentativas = TentativasAtuais();
    if (EhLocalHTTP(psOrigem) || EhLocalHTTPS(psOrigem)) {
      resultado = LacoTentativas("HTTP", psOrigem, pLog, pnMaximoTentativas, pnEsperaSegundos, [&] {
        return tentativas.http(psOrigem, destino, psUsuario, psSenha, psProxyHost, pnProxyPort);
      });
    } else {
      // An HTTP destination is rewritten to the FTP form. The backup steps below then see an FTP
      // location and do nothing for it.
      if (EhLocalHTTP(destino) || EhLocalHTTPS(destino)) destino = ConvertaHTTPParaFTP(destino);
      if (EhLocalFTP(psOrigem) || EhLocalFTP(destino)) {
        resultado = LacoTentativas("FTP", psOrigem, pLog, pnMaximoTentativas, pnEsperaSegundos,
                                   [&] { return tentativas.ftp(psOrigem, destino, psUsuario, psSenha); });
      } else if (!EhLocalDDS(psOrigem)) {
        resultado = CopieArquivoLocal(psOrigem, destino);
      }
    }
    // A DDS origin reaches here without any transfer, so resultado is false and the restore step
    // runs.
    if (pbManterBackup) {
      if (resultado) {
        // Deleting the backup can fail, which turns a successful transfer into false.
        resultado = ApagueBackupDestino(destino);
        // A transfer that answered true without leaving the file: the old one comes back.
        if (!resultado && !EhLocalFTP(destino) && !Existe(destino)) RestaureBackupDestino(destino);
      } else {
        RestaureBackupDestino(destino);
      }
    }
  } catch (const std::exception& e) {
    // Any exception, from a transfer or a file step, becomes message 16 with its text. The
    // destination is restored only if the backup had been made.
    resultado = false;
    DefinaUltimoErro(Mensagem(16, {std::string(e.what())}));
    if (pbManterBackup && backupFeito) RestaureBackupDestino(destino);
  }
  return resultado;
}

// Returns the hook's code for the step, or 0 when no hook is installed.
int ConsultePasso(std::string_view psPasso, const std::string& psCaminho) {
  const TvqPassoArquivo& passo = PassoAtual();
  return passo ? passo(psPasso, psCaminho) : 0;
}

// Saves the hook in force and installs pPasso. The destructor puts the saved one back, so nested
// hooks unwind in reverse order.
TvqGanchoPassos::TvqGanchoPassos(TvqPassoArquivo pPasso) : FAnterior(std::move(PassoAtual())) {
  PassoAtual() = std::move(pPasso);
}

TvqGanchoPassos::~TvqGanchoPassos() { PassoAtual() = std::move(FAnterior); }

// Saves a copy of the whole set, then replaces only the members given non-empty. The destructor
// restores all three.
TvqGanchoTentativasDownload::TvqGanchoTentativasDownload(TvqTentativasDownload pTentativas)
    : FAnteriores(TentativasAtuais()) {
  TvqTentativasDownload& atuais = TentativasAtuais();
  if (pTentativas.ftp) atuais.ftp = std::move(pTentativas.ftp);
  if (pTentativas.http) atuais.http = std::move(pTentativas.http);
  if (pTentativas.pausa) atuais.pausa = std::move(pTentativas.pausa);
}

TvqGanchoTentativasDownload::~TvqGanchoTentativasDownload() { TentativasAtuais() = std::move(FAnteriores); }

}  // namespace vq
