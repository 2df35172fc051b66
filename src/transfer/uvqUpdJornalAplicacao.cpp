// The journal of the executor's apply phase.
#include "transfer/uvqUpdJornalAplicacao.h"

#include <algorithm>


#include "platform/platform.h"
#include "support/uvqUpdConfig.h"
#include "support/uvqUpdException.h"
#include "support/uvqUpdLog.h"
#include "support/uvqUpdTexto.h"
#include "support/uvqUpdUtil.h"
#include "transfer/uvqUpdCopieArquivo.h"

namespace vq {

namespace {

// The first line of every journal; a file whose first line differs is refused before anything is
// read from it.
constexpr std::string_view kCabecalho = "vqExec-jornal 1";
constexpr std::string_view kAplicando = "APLICANDO";
constexpr std::string_view kConcluido = "CONCLUIDO";
// Marks folders moved aside after a failed removal; RemovaPastasAbandonadas finds them by this
// text.
constexpr std::string_view kAbandonado = "abandonado-";

std::string Motivo(int codigo) { return TextoErroSistema(codigo); }

// A rename; across file systems a file is copied whole and the original
// removed, so the move still never leaves a half-written file behind.
int Mova(const std::string& de, const std::string& para) {
  // A nonzero code from ConsultePasso is returned as the move's result, and nothing on disk is
  // touched.
  if (int falha = ConsultePasso("renomear", de)) return falha;
  int r = plat::Renomeie(de, para);
  // The copy fallback is used only when the error is classed as a different device and the source
  // is not a folder; folders keep the rename's error. If the copy works but the delete fails, the
  // nonzero code is returned and both files remain.
  if (plat::ClassifiqueErro(r) == plat::TipoErro::OutroDispositivo && !plat::DiretorioExiste(de)) {
    r = plat::CopieArquivo(de, para);
    if (r == 0) r = plat::Apague(de);
  }
  return r;
}

int Remova(const std::string& caminho) {
  if (int falha = ConsultePasso("apagar", caminho)) return falha;
  return plat::ApagueArvore(caminho);
}

void Confira(int codigo, const std::string& acao) {
  // Throws with the text "<action>: <system reason>"; a zero code passes silently.
  if (codigo != 0) throw Excecao(acao + ": " + Motivo(codigo));
}

std::string ComBarra(std::string s) {
  // An empty text becomes the separator alone.
  if (s.empty() || s.back() != plat::kSeparador) s += plat::kSeparador;
  return s;
}

// For comparisons only: where names are compared without case (Windows), in capitals.
std::string Normalizado(std::string_view caminho) {
  std::string r = plat::CaminhoNormalizado(plat::CaminhoLocal(caminho));
  // Capitals only where the separator is a backslash, so on other systems names differing in case
  // stay different.
  return plat::kSeparador == '\\' ? MaiusculasAscii(r) : r;
}

bool DentroDe(const std::string& caminho, const std::string& pasta) {
  // The path must be strictly longer, so the folder itself is not inside itself. Because pasta
  // ends with a separator, "/instX/a" is not inside "/inst/".
  return caminho.size() > pasta.size() && caminho.compare(0, pasta.size(), pasta) == 0;
}

// The same folder, or one inside it, or one that holds it.
bool Toca(const std::string& caminho, const std::string& pasta) {
  const std::string c = ComBarra(caminho);
  // The path gets a trailing separator first. For example, "/inst/w" touches "/inst/w/sub/"
  // because the folder starts with "/inst/w/"; "/inst/w/f" touches "/inst/w/" because the path
  // starts with it.
  return c.compare(0, pasta.size(), pasta) == 0 || pasta.compare(0, c.size(), c) == 0;
}

bool SemControle(const std::string& s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) < 32) return false;
  return true;
}

// A path a journal may name inside one of the run's own folders.
bool NaPasta(const std::string& caminho, const std::string& pasta) {
  // The path must be absolute and lie strictly below the folder, both compared in the normalized
  // form; the folder itself does not qualify.
  return SemControle(caminho) && plat::EhCaminhoAbsoluto(plat::CaminhoLocal(caminho)) &&
         DentroDe(Normalizado(caminho), ComBarra(Normalizado(pasta)));
}

// "<folder>.<suffix>" beside a folder named with its final separator.
std::string AoLado(std::string pasta, std::string_view sufixo) {
  // Precondition: pasta is non-empty and ends with its separator, which is replaced. For example,
  // "/inst/.vqExec.backup/" with "recusado" gives "/inst/.vqExec.backup.recusado".
  pasta.back() = '.';
  return pasta.append(sufixo);
}

bool MesmoCaminho(const std::string& a, const std::string& b) {
  return ComBarra(Normalizado(a)) == ComBarra(Normalizado(b));
}

// Splits on every tab: "a\t\tb" gives "a", "" and "b"; a trailing tab gives an empty last field;
// an empty line gives one empty field, so index 0 always exists.
std::vector<std::string> Campos(const std::string& linha) {
  std::vector<std::string> r;
  std::size_t inicio = 0;
  for (;;) {
    const auto tab = linha.find('\t', inicio);
    r.push_back(linha.substr(inicio, tab - inicio));
    if (tab == std::string::npos) break;
    inicio = tab + 1;
  }
  return r;
}

// Undoes one step; safe to repeat, whatever point of the step or of an
// earlier undo the run died at.
void DesfacaPasso(const TvqPassoAplicacao& p, TvqUpdLog& log) {
  // A folder is removed only if the run created it, that is, it did not exist when the journal was
  // started.
  if (p.tipo == TvqTipoPasso::CriarDiretorio) {
    if (!p.existia && plat::DiretorioExiste(p.destino)) {
      if (int falha = ConsultePasso("apagar", p.destino)) Confira(falha, "Erro ao excluir \"" + p.destino + "\"");
      Confira(plat::ApagueDiretorio(p.destino), "Erro ao excluir \"" + p.destino + "\"");
      log.AddSubLog("Removido: " + p.destino);
    }
    return;
  }
  // A backup still on disk means the step moved the old entry away and it has not been restored
  // yet. Once it is restored, the backup is gone, so a repeat does nothing.
  const bool temBackup = plat::CaminhoExiste(p.backup);
  if (p.tipo == TvqTipoPasso::Substituir) {
    if (temBackup) {
      // Whatever now occupies the destination (the new file, or part of it) is removed before the
      // old entry moves back.
      if (plat::CaminhoExiste(p.destino))
        Confira(Remova(p.destino), "Erro ao excluir \"" + p.destino + "\"");
      Confira(Mova(p.backup, p.destino), "Erro ao restaurar \"" + p.destino + "\"");
      log.AddSubLog("Restaurado: " + p.destino);
    } else if (!p.existia && !plat::CaminhoExiste(p.preparado) && plat::CaminhoExiste(p.destino)) {
      // A file the run added: its staged copy has become the destination.
      Confira(Remova(p.destino), "Erro ao excluir \"" + p.destino + "\"");
      log.AddSubLog("Removido: " + p.destino);
    }
    return;
  }
  // The removal steps moved the entry into the backups; moving it back undoes them.
  if (temBackup) {
    if (plat::CaminhoExiste(p.destino)) Confira(Remova(p.destino), "Erro ao excluir \"" + p.destino + "\"");
    Confira(Mova(p.backup, p.destino), "Erro ao restaurar \"" + p.destino + "\"");
    log.AddSubLog("Restaurado: " + p.destino);
  }
}

}  // namespace

// The preparation and backup folders are entries of the installation folder itself, which is how
// RemovaPastasAbandonadas finds their aside copies.
std::string LocalJornalAplicacao() { return vqConfig().vqDiretorioTrabalho() + "vqExec.jrn"; }
std::string PastaPreparoAplicacao() { return DiretorioAplicacao() + ".vqExec.preparo/"; }
std::string PastaBackupAplicacao() { return DiretorioAplicacao() + ".vqExec.backup/"; }

TvqDestino AvalieDestino(const std::string& psDestino) {
  // The checks run in this order: an invalid path wins over a protected one, and a protected one
  // wins over the link check.
  const std::string destino = Normalizado(psDestino);
  const std::string instalacao = ComBarra(Normalizado(DiretorioAplicacao()));
  const std::string sistema = ComBarra(Normalizado(plat::DiretorioSistema()));
  // Control characters would not survive the journal's lines.
  if (Apare(psDestino).empty() || !SemControle(psDestino) || !plat::EhCaminhoAbsoluto(destino) ||
      !(DentroDe(destino, instalacao) || DentroDe(destino, sistema)))
    return TvqDestino::Invalido;
  // The executor's own files, folders and tables are not the update's to change.
  const std::string trabalho = ComBarra(Normalizado(vqConfig().vqDiretorioTrabalho()));
  // Toca also protects any folder that contains one of these places. For example, a destination
  // that is the parent of the work folder is protected, because replacing or removing it would
  // take the work folder with it.
  if (Toca(destino, trabalho) || Toca(destino, ComBarra(Normalizado(PastaPreparoAplicacao()))) ||
      Toca(destino, ComBarra(Normalizado(PastaBackupAplicacao()))) ||
      Toca(destino, ComBarra(Normalizado(vqConfig().GetLocalVqExec()))))
    return TvqDestino::Protegido;
  // A linked folder on the way would lead the file out of the installation.
  if (DentroDe(destino, instalacao)) {
    // Uses the local path without capitals so that link lookups see the real names. Each folder
    // between the installation and the file is checked; the installation folder itself is not.
    const std::string local = plat::CaminhoNormalizado(plat::CaminhoLocal(psDestino));
    for (std::size_t i = instalacao.size(); i < local.size(); ++i)
      if (plat::EhSeparador(local[i]) && plat::EhLinkSimbolico(local.substr(0, i))) return TvqDestino::Invalido;
  }
  return TvqDestino::Valido;
}

bool RecupereAplicacaoInterrompida(TvqUpdLog& pLog) {
  // The result is true when a journal or a leftover folder was found, whether it was replayed,
  // refused or removed.
  bool algo = false;
  bool recusado = false;
  const std::string arquivo = LocalJornalAplicacao();
  try {
    // Exceptions other than a refusal, such as a failed undo, go on to the caller.
    algo = RecupereJornalAplicacao(arquivo, pLog);
  } catch (const EvqJornalRecusado& e) {
    // Never replayed, never in the way: set aside for whoever looks into it.
    algo = recusado = true;
    pLog.AddLogErro(e.what());
    const std::string aparte = arquivo + ".recusado";
    if (int codigo = plat::Renomeie(arquivo, aparte))
      pLog.AddLogErro("Erro ao renomear \"" + arquivo + "\" para \"" + aparte + "\": " + Motivo(codigo));
    else
      pLog.AddSubLog("Diário recusado posto de lado: " + aparte);
  }
  for (const std::string& pasta : {PastaPreparoAplicacao(), PastaBackupAplicacao()}) {
    if (!plat::CaminhoExiste(pasta)) continue;
    algo = true;
    // Backups that a refused journal may name are kept aside, not deleted.
    if (recusado && pasta == PastaBackupAplicacao()) {
      const std::string aparte = AoLado(pasta, "recusado");
      // Any earlier aside copy is deleted first, and its result is ignored. If it remains, the
      // rename below fails and only the error is logged.
      plat::ApagueArvore(aparte);
      if (int codigo = plat::Renomeie(pasta, aparte))
        pLog.AddLogErro("Erro ao renomear \"" + pasta + "\" para \"" + aparte + "\": " + Motivo(codigo));
      else
        pLog.AddSubLog("Cópias de segurança postas de lado: " + aparte);
      continue;
    }
    if (int codigo = Remova(pasta)) {
      // Another user's leftovers (or a program still running from them) must
      // not block every later update: moved out of the way when they can be.
      std::string aparte = AoLado(pasta, kAbandonado);
      // Each of the 4 random bytes gives one hex digit, so the name ends in "abandonado-" followed
      // by 4 digits. This keeps repeated failures from colliding.
      for (unsigned char b : plat::BytesAleatorios(4)) aparte += "0123456789abcdef"[b % 16];
      if (plat::Renomeie(pasta, aparte) == 0)
        pLog.AddLogErro("Erro ao excluir \"" + pasta + "\": " + Motivo(codigo) + "; posto de lado em \"" + aparte + "\"");
      else
        pLog.AddLogErro("Erro ao excluir \"" + pasta + "\": " + Motivo(codigo) + " (o próximo início tenta de novo)");
    } else {
      pLog.AddSubLog("Removido: " + pasta);
    }
  }
  // A folder that could neither be removed nor renamed is still on disk at the next start.
  return algo;
}

void RemovaPastasAbandonadas() {
  const std::string instalacao = DiretorioAplicacao();
  for (const std::string& nome : plat::ListeDiretorio(instalacao))
    if (nome.rfind(".vqExec.", 0) == 0 && nome.find(kAbandonado) != std::string::npos)
      plat::ApagueArvore(instalacao + nome);  // whoever may: the rest waits for its owner
}

TvqJornalAplicacao::TvqJornalAplicacao(std::string psArquivo, std::vector<std::string> psPastas)
    : FsArquivo(std::move(psArquivo)), FPastas(std::move(psPastas)) {}

// The whole file is rewritten on each call. The HISTORICO line appears only once a new history is
// given. The PASSO fields (type digit, S/N, destination, staged path, backup) are exactly the six
// that RecupereJornalAplicacao accepts.
void TvqJornalAplicacao::Grave(const std::string& psEstado, const std::string& psHistoricoNovo,
                               const std::string& psHistorico) {
  std::string texto(kCabecalho);
  texto += "\nESTADO\t" + psEstado + "\n";
  if (!psHistoricoNovo.empty()) texto += "HISTORICO\t" + psHistoricoNovo + "\t" + psHistorico + "\n";
  for (const auto& pasta : FPastas) texto += "PASTA\t" + pasta + "\n";
  for (const auto& p : FPassos)
    texto += "PASSO\t" + std::to_string(static_cast<int>(p.tipo)) + "\t" + (p.existia ? "S" : "N") + "\t" +
             p.destino + "\t" + p.preparado + "\t" + p.backup + "\n";
  // A refusal from ConsultePasso throws before writing, so the file keeps its previous contents.
  if (int falha = ConsultePasso("gravar", FsArquivo))
    throw plat::ErroArquivo("Erro ao gravar \"" + FsArquivo + "\": " + Motivo(falha), falha);
  plat::EscrevaArquivoInteiro(FsArquivo, texto);
}

// Whether each destination existed is recorded before any step runs; undo relies on it to tell
// added files apart from replaced ones.
void TvqJornalAplicacao::Inicie(std::vector<TvqPassoAplicacao> pPassos) {
  FPassos = std::move(pPassos);
  for (auto& p : FPassos) p.existia = plat::CaminhoExiste(p.destino);
  // The APLICANDO journal is on disk before the first Aplique, so a crash during any step is
  // undone at the next start.
  Grave(std::string(kAplicando), {}, {});
}

void TvqJornalAplicacao::Aplique(std::size_t pnPasso) {
  // An index out of range throws std::out_of_range.
  const TvqPassoAplicacao& p = FPassos.at(pnPasso);
  switch (p.tipo) {
    case TvqTipoPasso::Substituir:
      // Checked by what it is, not by its name, right before it goes in.
      if (p.identidade && plat::Identidade(p.preparado, false) != p.identidade)
        throw Excecao("O arquivo preparado \"" + p.preparado + "\" foi trocado depois de verificado.");
      // The old entry goes to its backup before the staged copy arrives. A crash between the two
      // leaves a backup and no destination, which DesfacaPasso restores.
      if (plat::CaminhoExiste(p.destino))
        Confira(Mova(p.destino, p.backup), "Erro ao renomear \"" + p.destino + "\" para \"" + p.backup + "\"");
      Confira(Mova(p.preparado, p.destino), "Erro ao renomear \"" + p.preparado + "\" para \"" + p.destino + "\"");
      break;
    case TvqTipoPasso::CriarDiretorio:
      if (!plat::DiretorioExiste(p.destino)) {
        if (int falha = ConsultePasso("criar", p.destino)) Confira(falha, "Erro ao criar \"" + p.destino + "\"");
        Confira(plat::CrieDiretorios(p.destino), "Erro ao criar \"" + p.destino + "\"");
      }
      break;
    case TvqTipoPasso::RemoverArquivo:
    case TvqTipoPasso::RemoverDiretorio:
      // Removal is a move into the backups, so an undo can bring the entry back; an entry already
      // gone needs nothing.
      if (plat::CaminhoExiste(p.destino))
        Confira(Mova(p.destino, p.backup), "Erro ao remover \"" + p.destino + "\"");
      break;
  }
}

void TvqJornalAplicacao::Limpe() {
  // The folders go first and the journal last, so a failure leaves the journal for the next start;
  // the first failure throws and stops the rest.
  for (const auto& pasta : FPastas) Confira(Remova(pasta), "Erro ao excluir \"" + pasta + "\"");
  Confira(Remova(FsArquivo), "Erro ao excluir \"" + FsArquivo + "\"");
}

void TvqJornalAplicacao::Desfaca(TvqUpdLog& pLog) {
  // Steps are undone in reverse, so, for example, a file placed in a created folder is removed
  // before the folder itself.
  for (auto p = FPassos.rbegin(); p != FPassos.rend(); ++p) DesfacaPasso(*p, pLog);
  Limpe();
}

void TvqJornalAplicacao::Conclua(const std::string& psHistoricoNovo, const std::string& psHistorico,
                                 TvqUpdLog& pLog) {
  // The names the steps gave reach the disk before the mark that makes them stand.
  std::vector<std::string> pastas{plat::PastaDe(psHistoricoNovo)};
  // Sorting and removing duplicates syncs each folder only once, whatever number of steps share
  // it.
  for (const auto& p : FPassos) pastas.push_back(plat::PastaDe(plat::CaminhoLocal(p.destino)));
  std::sort(pastas.begin(), pastas.end());
  pastas.erase(std::unique(pastas.begin(), pastas.end()), pastas.end());
  for (const auto& pasta : pastas) {
    if (!plat::DiretorioExiste(pasta)) continue;  // a folder the run removed
    int falha = ConsultePasso("sincronizar", pasta);
    if (falha == 0) falha = plat::SincronizePasta(pasta);
    // A failed sync throws before the CONCLUIDO mark, so the journal still says APLICANDO and the
    // next start undoes the run.
    if (falha != 0) throw plat::ErroArquivo("Erro ao gravar \"" + pasta + "\": " + Motivo(falha), falha);
  }
  // From here on the run stands. Later failures are only logged, because the CONCLUIDO journal
  // lets the next start finish the history move and the cleanup.
  Grave(std::string(kConcluido), psHistoricoNovo, psHistorico);
  try {
    Confira(Mova(psHistoricoNovo, psHistorico), "Erro ao gravar \"" + psHistorico + "\"");
    Limpe();
  } catch (const std::exception& e) {
    pLog.AddLogErro(std::string(e.what()) + " (o próximo início conclui a atualização)");
  }
}

bool RecupereJornalAplicacao(const std::string& psArquivo, TvqUpdLog& pLog) {
  // No journal means nothing to recover, and the result is false.
  if (!plat::CaminhoExiste(psArquivo)) return false;
  pLog.AddLog("INICIO - RecupereJornalAplicacao...");
  auto invalido = [&](const std::string& porque) {
    return EvqJornalRecusado("O diário de atualização \"" + psArquivo + "\" foi recusado (" + porque +
                             "); a instalação não foi alterada por ele.");
  };
  std::string bytes;
  try {
    // Whoever could write the folder could have written it: only the
    // installation's owner, this user or the administrator is trusted.
    bytes = plat::LeiaArquivoConfiavel(psArquivo, DiretorioAplicacao());
  } catch (const plat::ErroArquivo& e) {
    throw invalido(e.what());
  }
  const std::vector<std::string> linhas = DividaLinhas(bytes);
  // Every check below throws a refusal before any disk change, so a refused journal alters
  // nothing.
  if (linhas.empty() || linhas[0] != kCabecalho) throw invalido("cabeçalho");
  TvqJornalAplicacao jornal(psArquivo, {});
  std::string estado, novo, historico;
  for (std::size_t i = 1; i < linhas.size(); ++i) {
    if (linhas[i].empty()) continue;
    const auto c = Campos(linhas[i]);
    // If ESTADO appears more than once, the last one wins; a journal without any ESTADO ends with
    // an empty state and is refused further down.
    if (c[0] == "ESTADO" && c.size() == 2) {
      estado = c[1];
    } else if (c[0] == "HISTORICO" && c.size() == 3) {
      novo = c[1];
      historico = c[2];
    } else if (c[0] == "PASTA" && c.size() == 2) {
      jornal.FPastas.push_back(c[1]);
    } else if (c[0] == "PASSO" && c.size() == 6 && c[1].size() == 1 && c[1][0] >= '0' && c[1][0] <= '3') {
      TvqPassoAplicacao p;
      p.tipo = static_cast<TvqTipoPasso>(c[1][0] - '0');
      p.existia = c[2] == "S";
      p.destino = c[3];
      p.preparado = c[4];
      p.backup = c[5];
      jornal.FPassos.push_back(std::move(p));
    } else {
      throw invalido("linha " + std::to_string(i + 1));
    }
  }
  // It names only the installation's own places, as the executor wrote them.
  const std::string preparo = PastaPreparoAplicacao(), backups = PastaBackupAplicacao();
  // Each folder must be exactly the preparation folder or the backup folder.
  for (const auto& pasta : jornal.FPastas)
    if (!MesmoCaminho(pasta, preparo) && !MesmoCaminho(pasta, backups)) throw invalido("pasta \"" + pasta + "\"");
  // A staged history must be "vqExec.hst" in the preparation folder, and its target must be the
  // configured history file.
  if (!novo.empty() && (!MesmoCaminho(novo, preparo + "vqExec.hst") ||
                        !MesmoCaminho(historico, vqConfig().GetLocalArquivoHistorico())))
    throw invalido("histórico \"" + novo + "\"");
  for (const auto& p : jornal.FPassos) {
    // An empty staged path is accepted only for step types other than Substituir; every backup
    // must lie inside the backup folder.
    const bool preparadoOk = p.preparado.empty() ? p.tipo != TvqTipoPasso::Substituir : NaPasta(p.preparado, preparo);
    if (AvalieDestino(p.destino) != TvqDestino::Valido || !preparadoOk || !NaPasta(p.backup, backups))
      throw invalido("passo \"" + p.destino + "\"");
  }
  if (estado == kConcluido) {
    pLog.AddSubLog("A atualização anterior foi concluída. Finalizando...");
    // If the history was already moved before the interruption, the move is skipped.
    if (!novo.empty() && plat::CaminhoExiste(novo))
      Confira(Mova(novo, historico), "Erro ao gravar \"" + historico + "\"");
    try {
      jornal.Limpe();
    } catch (const std::exception& e) {
      // The run stands; what is left is removed by a later start.
      pLog.AddLogErro(std::string(e.what()) + " (o próximo início tenta de novo)");
      // Deleting the journal alone keeps it from being replayed; leftover folders are removed by
      // RecupereAplicacaoInterrompida's folder loop on a later start. The deletion's result is
      // ignored.
      plat::Apague(psArquivo);
    }
  } else if (estado == kAplicando) {
    pLog.AddSubLog("A atualização anterior foi interrompida. Desfazendo...");
    for (auto p = jornal.FPassos.rbegin(); p != jornal.FPassos.rend(); ++p) DesfacaPasso(*p, pLog);
    // The staged history is removed so it never replaces the real one.
    if (!novo.empty() && plat::CaminhoExiste(novo)) Confira(Remova(novo), "Erro ao excluir \"" + novo + "\"");
    jornal.Limpe();
  } else {
    // Any other state is refused, the empty state of a journal with no ESTADO line included.
    throw invalido("estado");
  }
  pLog.AddLog("FIM - RecupereJornalAplicacao");
  return true;
}

}  // namespace vq
