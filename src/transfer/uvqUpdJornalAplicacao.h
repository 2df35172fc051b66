// The journal of the executor's apply phase: every step that changes the
// installation is written down before the first one is taken, so that a run
// that dies half-way is finished or undone by the next start (of the executor
// or of the loader) and the installation is never left mixed.
//
// Steps: a file replaced by its staged copy, a file removed, a directory
// removed, a directory created for a new file. The old file or directory is moved aside into a backup folder
// (rename, on the same file system) and moved back on rollback; only a
// completed run deletes the backups.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/uvqUpdException.h"

namespace vq {

class TvqUpdLog;

// CriarDiretorio: a folder a new file needs; undone only when the run made it.
enum class TvqTipoPasso { Substituir, RemoverArquivo, RemoverDiretorio, CriarDiretorio };

struct TvqPassoAplicacao {
  TvqTipoPasso tipo = TvqTipoPasso::Substituir;
  std::string destino;
  std::string preparado;  // the staged file (Substituir only)
  std::string backup;     // where the old one is kept until the end
  bool existia = false;   // whether the destination existed before the run
  // The staged file as it was checked (Substituir): another file under its
  // name is refused. Not written to the journal.
  std::optional<plat::IdentidadeArquivo> identidade;
};

class TvqJornalAplicacao {
 public:
  // psArquivo: the journal file; psPastas: the folders the run made (staging,
  // backups), removed when it ends either way.
  TvqJornalAplicacao(std::string psArquivo, std::vector<std::string> psPastas);

  // Writes the plan before anything changes (the existence of each
  // destination is taken now). Raises plat::ErroArquivo.
  void Inicie(std::vector<TvqPassoAplicacao> pPassos);
  const std::vector<TvqPassoAplicacao>& Passos() const { return FPassos; }
  // Takes one step; raises Excecao with the system's reason.
  void Aplique(std::size_t pnPasso);
  // Undoes every step, newest first, then removes staging, backups and the
  // journal. A step that cannot be undone raises and leaves the journal and
  // the backups for the next start.
  void Desfaca(TvqUpdLog& pLog);
  // All steps done: marks the run complete (raises when that mark cannot be
  // written: nothing is complete then). From the mark on the run stands: the
  // new history (psHistoricoNovo, already written whole) takes the place of
  // psHistorico, and staging, backups and the journal are removed; a failure
  // there is logged and left to the next start, never undone.
  void Conclua(const std::string& psHistoricoNovo, const std::string& psHistorico, TvqUpdLog& pLog);

 private:
  void Grave(const std::string& psEstado, const std::string& psHistoricoNovo, const std::string& psHistorico);
  void Limpe();
  friend bool RecupereJornalAplicacao(const std::string&, TvqUpdLog&);

  std::string FsArquivo;
  std::vector<std::string> FPastas;
  std::vector<TvqPassoAplicacao> FPassos;
};

// A journal that is not replayed: unreadable, malformed, a link, written by
// another user, or naming a path outside the installation's own places.
class EvqJornalRecusado : public Excecao {
 public:
  using Excecao::Excecao;
};

// Finishes or undoes what a journal left by a broken run names: a complete
// run gets its history moved into place and its leftovers removed; any other
// is rolled back. False when there was no journal. Raises EvqJornalRecusado
// (nothing changed) when the journal is not to be trusted, and Excecao when a
// step cannot be undone (the journal then stays). Leftovers that cannot be
// removed are logged and left for the next start.
bool RecupereJornalAplicacao(const std::string& psArquivo, TvqUpdLog& pLog);

// Where a record may send a file or take one away: an absolute path inside
// the installation or the system folder, outside the executor's own files and
// folders (Protegido) and without control characters.
enum class TvqDestino { Valido, Invalido, Protegido };
TvqDestino AvalieDestino(const std::string& psDestino);

// The executor's journal in the working folder (vqExec.jrn).
std::string LocalJornalAplicacao();
// Where the executor stages new files and keeps the old ones until a run
// ends: folders of their own inside the installation (the same file system,
// so every move is a rename).
std::string PastaPreparoAplicacao();
std::string PastaBackupAplicacao();

// What the start of the executor and of the loader does first: the journal
// of a broken run is finished or undone (RecupereJornalAplicacao), and
// staging and backup folders that no journal names are removed (a run that
// died while staging changed nothing). A journal that is refused is logged
// and set aside (renamed to "vqExec.jrn.recusado", never replayed) with the
// backups it may name, and the run goes on. The caller holds the marker
// "an executor is at work here". A leftover folder that cannot be removed
// (another user's) is renamed aside so that it blocks no later update.
// True when anything was left.
bool RecupereAplicacaoInterrompida(TvqUpdLog& pLog);
// Removes, where this user may, the folders set aside above.
void RemovaPastasAbandonadas();

}  // namespace vq
