// The update executor's run.
#include "executor/uvqUpdExecutor.h"

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <optional>

#include "loader/uvqUpdEsperaChamador.h"
#include "platform/platform.h"
#include "support/uvqUpdConfig.h"
#include "support/uvqUpdException.h"
#include "support/uvqUpdTexto.h"
#include "support/uvqUpdTranslator.h"
#include "support/uvqUpdUtil.h"
#include "transfer/uvqUpdCopieArquivo.h"
#include "transfer/uvqUpdCriptografia.h"
#include "transfer/uvqUpdJornalAplicacao.h"
#include "transfer/uvqUpdZip.h"
#include "verification/aCRC32.h"
#include "verification/uvqUpdConstante.h"
#include "verification/uvqUpdDadosAlteracoes.h"
#include "verification/uvqUpdDadosHistorico.h"
#include "verification/uvqUpdDadosRequisitos.h"

namespace vq {

namespace {

// Adds the platform separator unless the text already ends with one; an empty text becomes the
// separator alone.
std::string ComBarra(std::string s) {
  if (s.empty() || s.back() != plat::kSeparador) s += plat::kSeparador;
  return s;
}

// Names the three action codes that LeiaRegistros refuses or skips; any other code is written as
// its number.
std::string NomeAcao(int acao) {
  switch (acao) {
    case 7: return "auExecutarRemoto";
    case 8: return "auRegistarDLL";
    case 10: return "auAplicarPatch";
    default: return std::to_string(acao);
  }
}

// Turns CR and LF into spaces so a message stays on one KEY=value line of the result file.
std::string UmaLinha(std::string s) {
  for (char& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  return s;
}

// The action codes as plain ints, to compare with the number parsed from cdTipoOperacao.
constexpr int kAtualizar = static_cast<int>(TAcaoUpdate::auAtualizar);
constexpr int kExecutar = static_cast<int>(TAcaoUpdate::auExecutar);
constexpr int kRemoverArq = static_cast<int>(TAcaoUpdate::auRemoverArq);
constexpr int kRemoverDir = static_cast<int>(TAcaoUpdate::auRemoverDir);
constexpr int kAtualizarNDG = static_cast<int>(TAcaoUpdate::auAtualizarNDG);
constexpr int kShutdown = static_cast<int>(TAcaoUpdate::auShutdown);
constexpr int kCopiarZIP = static_cast<int>(TAcaoUpdate::auCopiarZIP);

}  // namespace

// The first argument is the client program and must not be blank, or Mensagem(108) is thrown; "-v"
// counts only right after it. Example: {"app", "-v", "x"} gives cliente "app", versionado,
// repassados {"x"}; {"app", "x", "-v"} forwards {"x", "-v"}.
TvqLinhaComandoExecutor LeiaLinhaComandoExecutor(const std::vector<std::string>& pArgumentos) {
  TvqLinhaComandoExecutor r;
  if (pArgumentos.empty() || Apare(pArgumentos[0]).empty()) throw Excecao(Mensagem(108));
  r.cliente = pArgumentos[0];
  std::size_t i = 1;
  if (i < pArgumentos.size() && pArgumentos[i] == "-v") {
    r.versionado = true;
    ++i;
  }
  r.repassados.assign(pArgumentos.begin() + static_cast<std::ptrdiff_t>(i), pArgumentos.end());
  return r;
}

TvqUpdExecutor::TvqUpdExecutor(TvqUpdLog& poLog, TvqUpdIni* poIni) : FoLog(poLog), FIni(poIni) {}

// Each progress step is logged as well, and the callback sees the whole progress state, not just
// the task.
void TvqUpdExecutor::Progresso(std::string psTarefa) {
  FoLog.AddSubLog(psTarefa);
  FProgresso.tarefa = std::move(psTarefa);
  if (FOnProgresso) FOnProgresso(FProgresso);
}

std::string TvqUpdExecutor::Rotulo(const TRegistro& r) const { return r.nuSeqObjeto + " (\"" + r.nmObjeto + "\")"; }

// Takes the installation marker, reads the command line, recovers any interrupted run, then reads,
// stages, waits and applies the records and runs their programs; the client is started in the end
// even after a failure. Returns 0 when FsErro is empty, which includes a deferred update.
int TvqUpdExecutor::Execute(const std::vector<std::string>& pArgumentos) {
  FoLog.AddLog("INICIO - Execute...");
  FoLog.AddSubLog("Verificando se já existe uma atualização em andamento (" + std::string(kClasse) + ")...");
  std::unique_ptr<plat::MarcadorInstalacao> marcador;
  try {
    // Seen by every session and user of the machine, not only this one.
    if (!FbMarcadorDoChamador)
      marcador = std::make_unique<plat::MarcadorInstalacao>(vqConfig().vqDiretorioTrabalho(), kClasse);
  } catch (const std::exception& e) {
    FsErro = e.what();
    FoLog.AddLogErro(FsErro);
    FoLog.AddLog("FIM - Execute");
    // Returns before GraveResultado and IniciarCliente: no result file is written and the client
    // is not started.
    return 1;
  }
  // Another run holds the marker.
  if (marcador && !marcador->Adquirido()) {
    FsErro = Mensagem(109);
    FoLog.AddSubLog(FsErro + " O vqExec não será executado.");
    FoLog.AddLog("FIM - Execute");
    return 1;
  }
  try {
    FLinha = LeiaLinhaComandoExecutor(pArgumentos);
  } catch (const std::exception& e) {
    FsErro = e.what();
    FoLog.AddLogErro(FsErro);
    // The result file still records this failure, but the client is not started since its path is
    // unknown.
    GraveResultado();
    FoLog.AddLog("FIM - Execute");
    return 1;
  }
  FoLog.AddSubLog("Sistema: \"" + FLinha.cliente + "\"" + (FLinha.versionado ? " (atualização versionada)" : ""));

  try {
    // Before anything else: what a broken run left is finished or undone.
    if (plat::CaminhoExiste(LocalJornalAplicacao())) Progresso(Mensagem(120));
    // Recovery runs whether or not the journal existed; the message is only shown when there is
    // one.
    RecupereAplicacaoInterrompida(FoLog);
    RemovaPastasAbandonadas();
    // Temporary files a killed run left where nothing else writes often.
    plat::RemovaTemporariosAbandonados(DiretorioAplicacao());

    std::vector<TRegistro> registros = LeiaRegistros();
    Prepare(registros);
    if (EspereArquivosLivres(registros)) {
      Aplique(registros);
      ExecuteProgramas(registros);
      FoLog.AddSubLog(Mensagem(114));
    } else {
      // Not an error: the next start applies it.
      FoLog.AddSubLog(FsAdiado);
      plat::ApagueArvore(PastaPreparoAplicacao());
    }
  } catch (const std::exception& e) {
    FsErro = e.what();
    // A TvqUpdException is given the log when it is built, so only other exceptions are logged
    // here.
    if (!dynamic_cast<const TvqUpdException*>(&e)) FoLog.AddLogErro(FsErro);
    FoLog.AddSubLog(Mensagem(111, {FsErro}));
    // A failed staging leaves nothing behind; a failed apply removed its own.
    if (!plat::CaminhoExiste(LocalJornalAplicacao())) {
      plat::ApagueArvore(PastaPreparoAplicacao());
      plat::ApagueArvore(PastaBackupAplicacao());
    }
  }
  GraveResultado();
  IniciarCliente();
  FoLog.AddLog("FIM - Execute");
  return FsErro.empty() ? 0 : 1;
}

std::vector<TvqUpdExecutor::TRegistro> TvqUpdExecutor::LeiaRegistros() {
  FoLog.AddLog("INICIO - LeiaRegistros...");
  const std::string arquivoAlteracoes = vqConfig().GetLocalArquivoAlteracoes();
  TvqUpdDadosAlteracoes alteracoes;
  if (!alteracoes.LoadFromFile(arquivoAlteracoes))
    throw TvqUpdException(Mensagem(107, {arquivoAlteracoes}), FoLog);
  // The requirements carry the checksums and the action as the server named it.
  TvqUpdDadosRequisitos requisitos;
  // Key is "cdSistema;nuSeqObjeto;NAME" with the name in capitals, so a record matches its
  // requirement whatever the case of its name; emplace keeps the first of duplicate keys.
  std::map<std::string, std::pair<std::string, std::string>> porSequencia;  // key -> nuCRC, cdTipoOperacao
  if (requisitos.LoadFromFile(vqConfig().GetLocalArquivoRequisitosExec())) {
    for (requisitos.First(); !requisitos.Eof(); requisitos.Next())
      porSequencia.emplace(requisitos.GetFieldValue("cdSistema") + ";" + requisitos.GetFieldValue("nuSeqObjeto") +
                               ";" + MaiusculasNome(requisitos.GetFieldValue("nmObjeto")),
                           std::make_pair(requisitos.GetFieldValue("nuCRC"), requisitos.GetFieldValue("cdTipoOperacao")));
  }
  // A file without the flDisponivel1 column has one origin and no availability flags.
  const bool versaoInicial = !alteracoes.FieldExists("flDisponivel1");
  const bool temTerceiro = alteracoes.FieldExists("flDisponivel3");
  const bool ignorar = FIni && FIni->GetIgnorarAcoesNaoSuportadas();
  std::vector<TRegistro> registros;
  for (alteracoes.First(); !alteracoes.Eof(); alteracoes.Next()) {
    TRegistro r;
    r.nuSeqObjeto = alteracoes.GetFieldValue("nuSeqObjeto");
    r.cdSistema = alteracoes.GetFieldValue("cdSistema");
    r.nmObjeto = alteracoes.GetFieldValue("nmObjeto");
    r.destino = alteracoes.GetFieldValue("nmLocalDestino");
    r.nuControle = alteracoes.GetFieldValue("nuControle");
    r.usuario = alteracoes.GetFieldValue("deUsuario");
    r.senha = alteracoes.GetFieldValue("deSenha");
    r.versaoInicial = versaoInicial;
    r.locais.origem1 = alteracoes.GetFieldValue("nmLocalOrigem");
    if (!versaoInicial) {
      r.locais.origem2 = alteracoes.GetFieldValue("nmLocalOrigem2");
      r.locais.flDisponivel1 = alteracoes.GetFieldValue("flDisponivel1");
      r.locais.flDisponivel2 = alteracoes.GetFieldValue("flDisponivel2");
      r.locais.temTerceiro = temTerceiro;
      if (temTerceiro) {
        r.locais.origem3 = alteracoes.GetFieldValue("nmLocalOrigem3");
        r.locais.flDisponivel3 = alteracoes.GetFieldValue("flDisponivel3");
      }
    }
    r.locais.testaPrimeiro = true;
    if (r.nmObjeto.empty()) throw TvqUpdException(Mensagem(102, {r.nuSeqObjeto}), FoLog);
    const std::string tipo = alteracoes.GetFieldValue("cdTipoOperacao");
    // Codes from kAtualizar through 10 are read; a non-number or anything outside that range stops
    // the whole run with message 100.
    if (!TextoParaInt32(Apare(tipo), r.acao) || r.acao < kAtualizar || r.acao > 10)
      throw TvqUpdException(Mensagem(100, {r.nuSeqObjeto, r.nmObjeto, tipo}), FoLog);
    r.acaoHistorico = r.acao;
    auto req = porSequencia.find(r.cdSistema + ";" + r.nuSeqObjeto + ";" + MaiusculasNome(r.nmObjeto));
    if (req != porSequencia.end()) {
      r.nuCRC = Apare(req->second.first);
      int acaoRequisito = 0;
      // The history must name the action the requirement has, or the loader
      // would look for it in vain (auAtualizarNDG is written as auAtualizar).
      if (r.acao == kAtualizar && TextoParaInt32(Apare(req->second.second), acaoRequisito) &&
          acaoRequisito == kAtualizarNDG)
        r.acaoHistorico = kAtualizarNDG;
    }
    // After the history code is settled, the record is applied like a plain update.
    if (r.acao == kAtualizarNDG) r.acao = kAtualizar;
    // Codes 7, 8 and 10 stop the run unless IgnorarAcoesNaoSuportadas is set; then the record is
    // kept but marked ignored and skipped by every later stage.
    if (r.acao == 7 || r.acao == 8 || r.acao == 10) {
      const std::string texto = Mensagem(104, {r.nuSeqObjeto, r.nmObjeto, NomeAcao(r.acao)});
      if (!ignorar) throw TvqUpdException(texto, FoLog);
      FoLog.AddSubLog(texto + " (IgnorarAcoesNaoSuportadas = S)");
      r.ignorado = true;
    }
    // Shutdown has no destination to check.
    if (!r.ignorado && r.acao != kShutdown) ValideDestino(r);
    if (r.acao == kAtualizar || r.acao == kCopiarZIP) {
      // A record that brings a file needs at least one non-empty origin not flagged "N"; in the
      // initial format the first origin only has to be non-empty.
      const bool algum = (!r.locais.origem1.empty() && (versaoInicial || r.locais.flDisponivel1 != "N")) ||
                         (!r.locais.origem2.empty() && r.locais.flDisponivel2 != "N") ||
                         (!r.locais.origem3.empty() && r.locais.flDisponivel3 != "N");
      if (!algum) throw TvqUpdException(Mensagem(103, {r.nuSeqObjeto, r.nmObjeto}), FoLog);
    }
    FoLog.AddSubLog("Registro " + Rotulo(r) + ": ação " + std::to_string(r.acao) + ", destino \"" + r.destino + "\"");
    registros.push_back(std::move(r));
  }
  // Applied in the order of their sequence numbers; the file's order breaks ties.
  std::stable_sort(registros.begin(), registros.end(), [](const TRegistro& a, const TRegistro& b) {
    int na = 0, nb = 0;
    const bool ta = TextoParaInt32(Apare(a.nuSeqObjeto), na), tb = TextoParaInt32(Apare(b.nuSeqObjeto), nb);
    return ta && tb && na < nb;
  });
  FoLog.AddLog("FIM - LeiaRegistros");
  return registros;
}

void TvqUpdExecutor::ValideDestino(const TRegistro& r) {
  // AvalieDestino decides: an invalid path gives message 101, a protected one 106.
  switch (AvalieDestino(r.destino)) {
    case TvqDestino::Valido: return;
    case TvqDestino::Invalido: throw TvqUpdException(Mensagem(101, {r.nuSeqObjeto, r.nmObjeto, r.destino}), FoLog);
    case TvqDestino::Protegido: throw TvqUpdException(Mensagem(106, {r.nuSeqObjeto, r.nmObjeto, r.destino}), FoLog);
  }
}

// Fetches every file record into the private staging folder, checks its CRC, sets its permissions
// and records its identity; ZIP records are also extracted and their contents validated.
void TvqUpdExecutor::Prepare(std::vector<TRegistro>& pRegistros) {
  FoLog.AddLog("INICIO - Prepare...");
  const std::string pasta = PastaPreparoAplicacao();
  // Closed to every other user whatever the umask: nothing staged can be
  // swapped after its check.
  if (int codigo = plat::CriePastaPrivada(pasta))
    throw TvqUpdException(Mensagem(14, {pasta, TextoErroSistema(codigo)}), FoLog);
  int total = 0;
  for (const auto& r : pRegistros)
    if (r.acao == kAtualizar || r.acao == kCopiarZIP) ++total;
  // Example: 3 file records give 6, since Aplique counts each file again.
  FProgresso.arquivosTotal = 2 * total;  // each file is staged, then applied
  int n = 0;
  for (std::size_t i = 0; i < pRegistros.size(); ++i) {
    TRegistro& r = pRegistros[i];
    if (r.acao != kAtualizar && r.acao != kCopiarZIP) continue;
    ++n;
    Progresso(Mensagem(115, {r.nmObjeto, std::to_string(n), std::to_string(total)}));
    // Named by the record's index in the whole vector, not by n, so Aplique's backup names built
    // from the same index line up with it.
    r.preparado = pasta + std::to_string(i);
    // Kept while this record is staged, so a failure's result file names it; cleared only after
    // all records are staged.
    FsRegistroFalho = Rotulo(r);
    if (r.versaoInicial) {
      BusqueArquivo(r, r.locais.origem1);
    } else {
      TvqLocaisUpdate locais = r.locais;
      // In a versioned run the origins are looked up with a suffix taken from nuControle.
      if (FLinha.versionado) locais.sufixo = SufixoVersionado(Apare(r.nuControle));
      // BusqueNosLocaisUpdate picks among the record's origins and calls BusqueArquivo with each
      // origin it tries.
      BusqueNosLocaisUpdate(locais, FoLog, [&](const std::string& psOrigem) { BusqueArquivo(r, psOrigem); });
    }
    // The signature was checked at its location; the CRC-32 of the staged file now.
    VerifiqueArquivoPreparado(r);
    if (auto info = plat::Examine(r.preparado)) {
      r.tamanho = info->tamanho;
      // The total counts each byte twice (staging and applying); staging has now done the first
      // half.
      FProgresso.bytesTotal += 2 * info->tamanho;
      FProgresso.bytesFeitos += info->tamanho;
    }
    ++FProgresso.arquivosFeitos;
    // The new file takes the permission bits of the one it replaces; a new
    // file is readable by all (and a program keeps its execute bits below).
    const auto antigo = plat::Examine(r.destino);
    // Example: replacing a 0755 program keeps 0755; a file whose destination does not exist, or is
    // not a regular file, gets 0644.
    unsigned modo = antigo && antigo->regular ? antigo->modo : 0644u;
    if (int codigo = plat::DefinaPermissoes(r.preparado, modo))
      throw TvqUpdException(Mensagem(32, {r.nmObjeto, TextoErroSistema(codigo)}), FoLog);
    // Taken after the permissions are set; the Substituir step carries it.
    r.identidade = plat::Identidade(r.preparado, false);
    if (r.acao == kCopiarZIP) PrepareConteudoZip(r);
  }
  FsRegistroFalho.clear();
  FoLog.AddLog("FIM - Prepare");
}

void TvqUpdExecutor::BusqueArquivo(TRegistro& r, const std::string& psOrigem) {
  int controle = 0;
  // A control number that does not parse is passed as 0.
  TextoParaInt32(Apare(r.nuControle), controle);
  BusqueArquivoNoLocal(psOrigem, {r.nmObjeto, controle, r.preparado, r.preparado, r.usuario, r.senha}, FIni, FoLog);
}

void TvqUpdExecutor::PrepareConteudoZip(TRegistro& r) {
  const std::string pasta = PastaConteudoZip(r);
  // Megabytes to bytes: 50 gives 52,428,800.
  const std::uint64_t limite = static_cast<std::uint64_t>(FIni ? FIni->GetTamanhoMaximoZipMB()
                                                               : TvqUpdIni::kTamanhoMaximoZipMBPadrao) *
                               1024 * 1024;
  try {
    ExtraiaZip(r.preparado, pasta, limite);
  } catch (const std::exception& e) {
    throw TvqUpdException(Mensagem(105, {r.nuSeqObjeto, r.nmObjeto, std::string(e.what())}), FoLog);
  }
  // The archive's files go to the installation folder, where the decision
  // looks for them; each destination passes the same checks as a record's.
  std::vector<std::string> pendentes{""};
  while (!pendentes.empty()) {
    const std::string rel = std::move(pendentes.back());
    pendentes.pop_back();
    for (const std::string& nome : plat::ListeDiretorio(pasta + rel)) {
      const auto info = plat::Examine(pasta + rel + nome);
      // An entry that cannot be examined is skipped.
      if (!info) continue;
      if (info->diretorio)
        pendentes.push_back(rel + nome + plat::kSeparador);
      else
        r.conteudo.push_back(rel + nome);
    }
  }
  // Sorted so the order is fixed; identidadesConteudo is filled in that same order and indexed
  // with it in Aplique.
  std::sort(r.conteudo.begin(), r.conteudo.end());
  for (const std::string& rel : r.conteudo) r.identidadesConteudo.push_back(plat::Identidade(pasta + rel, false));
  const std::string instalacao = ComBarra(DiretorioAplicacao());
  for (const std::string& rel : r.conteudo) {
    // A copy with only the destination changed, so an error names the ZIP record.
    TRegistro arquivo = r;
    arquivo.destino = instalacao + rel;
    ValideDestino(arquivo);
  }
  FoLog.AddSubLog(" - " + std::to_string(r.conteudo.size()) + " arquivo(s) no ZIP");
}

void TvqUpdExecutor::VerifiqueArquivoPreparado(const TRegistro& r) {
  // An empty or "0" CRC means no check.
  if (r.nuCRC.empty() || r.nuCRC == "0") return;
  int requerido = 0;
  const bool numero = TextoParaInt32(r.nuCRC, requerido);
  const std::int32_t calculado = CalculeCRCArquivo(r.preparado);
  FoLog.AddSubLog("CRC de \"" + r.destino + "\": requerido " + r.nuCRC + ", recebido " + std::to_string(calculado));
  // The required text is parsed as a signed 32-bit number and compared with the computed value; a
  // CRC that does not parse fails the check too.
  if (!numero || calculado != requerido) throw TvqUpdException(Mensagem(33, {r.destino}), FoLog);
}

// Polls every 200 ms until none of the files to replace or remove is in use. Returns false once
// the configured limit is reached (30 s gives 30000 ms), leaving in FsAdiado the first file still
// in use.
bool TvqUpdExecutor::EspereArquivosLivres(const std::vector<TRegistro>& pRegistros) {
  std::vector<std::string> arquivos;
  const std::string instalacao = plat::CaminhoLocal(ComBarra(DiretorioAplicacao()));
  for (const TRegistro& r : pRegistros) {
    if (r.ignorado) continue;
    // Folder removals are not checked.
    if (r.acao == kAtualizar || r.acao == kCopiarZIP || r.acao == kRemoverArq) arquivos.push_back(plat::CaminhoLocal(r.destino));
    if (r.acao == kCopiarZIP)
      for (const std::string& rel : r.conteudo) arquivos.push_back(instalacao + rel);
  }
  if (arquivos.empty()) return true;
  const int limiteMs = 1000 * (FIni ? FIni->GetTempoEsperaEmUsoSegundos() : TvqUpdIni::kTempoEsperaEmUsoSegundosPadrao);
  const std::int64_t fim = plat::RelogioMs() + limiteMs;
  for (;;) {
    const std::vector<std::string> emUso = ArquivosEmUso(arquivos);
    if (emUso.empty()) return true;
    if (plat::RelogioMs() >= fim) {
      FsAdiado = Mensagem(125, {emUso.front()});
      return false;
    }
    Progresso(Mensagem(124, {emUso.front()}));
    plat::Durma(200);
  }
}

// Turns the records into a plan of steps, runs it through the journal, then writes the new
// history. deQuem and noHistorico are indexed like passos: per step, its record and whether it
// updates the history.
void TvqUpdExecutor::Aplique(std::vector<TRegistro>& pRegistros) {
  FoLog.AddLog("INICIO - Aplique...");
  const std::string backups = PastaBackupAplicacao();
  if (int codigo = plat::CriePastaPrivada(backups))
    throw TvqUpdException(Mensagem(14, {backups, TextoErroSistema(codigo)}), FoLog);
  std::vector<TvqPassoAplicacao> passos;
  std::vector<const TRegistro*> deQuem;
  std::vector<std::string> pastasCriadas;
  std::vector<bool> noHistorico;  // per step: whether it names its record in the history
  // A file put in place: the folders it needs are steps of their own, so that
  // a rollback removes them again.
  auto substitua = [&](const TRegistro& r, const std::string& preparado, const std::string& destino,
                       const std::string& backup, bool registra,
                       const std::optional<plat::IdentidadeArquivo>& identidade) {
    // Walks up from the destination to the nearest existing folder. Example: for /a/b/c/f with
    // only /a present, faltam is {/a/b/c, /a/b}, created as /a/b and then /a/b/c; a separator at
    // position 0 ends the walk at the root.
    std::vector<std::string> faltam;
    std::string pasta = destino;
    for (;;) {
      const auto barra = plat::UltimoSeparador(pasta);
      if (barra == std::string::npos || barra == 0) break;
      pasta.resize(barra);
      if (plat::CaminhoExiste(pasta)) break;
      faltam.push_back(pasta);
    }
    for (auto f = faltam.rbegin(); f != faltam.rend(); ++f) {
      // A folder needed by several files becomes one step only.
      if (std::find(pastasCriadas.begin(), pastasCriadas.end(), *f) != pastasCriadas.end()) continue;
      pastasCriadas.push_back(*f);
      TvqPassoAplicacao criar;
      criar.tipo = TvqTipoPasso::CriarDiretorio;
      criar.destino = *f;
      criar.backup = backups + "d" + std::to_string(pastasCriadas.size());
      passos.push_back(std::move(criar));
      deQuem.push_back(&r);
      noHistorico.push_back(false);
    }
    TvqPassoAplicacao p;
    p.tipo = TvqTipoPasso::Substituir;
    p.preparado = preparado;
    p.destino = destino;
    p.backup = backup;
    p.identidade = identidade;
    passos.push_back(std::move(p));
    deQuem.push_back(&r);
    noHistorico.push_back(registra);
  };
  for (std::size_t i = 0; i < pRegistros.size(); ++i) {
    const TRegistro& r = pRegistros[i];
    // Built only for the removals; updates go through substitua.
    TvqPassoAplicacao p;
    if (r.ignorado) continue;
    if (r.acao == kAtualizar || r.acao == kCopiarZIP) {
      if (r.acao == kCopiarZIP) {
        const std::string instalacao = plat::CaminhoLocal(ComBarra(DiretorioAplicacao()));
        // A ZIP's contents are placed before the ZIP file itself, with backups named by record and
        // entry index (i_j).
        for (std::size_t j = 0; j < r.conteudo.size(); ++j)
          substitua(r, PastaConteudoZip(r) + r.conteudo[j], instalacao + r.conteudo[j],
                    backups + std::to_string(i) + "_" + std::to_string(j), false, r.identidadesConteudo[j]);
      }
      substitua(r, r.preparado, plat::CaminhoLocal(r.destino), backups + std::to_string(i), true, r.identidade);
      continue;
    } else if (r.acao == kRemoverArq) {
      p.tipo = TvqTipoPasso::RemoverArquivo;
    } else if (r.acao == kRemoverDir) {
      p.tipo = TvqTipoPasso::RemoverDiretorio;
    } else {
      // Execute and shutdown records are handled by ExecuteProgramas.
      continue;
    }
    p.destino = plat::CaminhoLocal(r.destino);
    p.backup = backups + std::to_string(i);
    passos.push_back(std::move(p));
    deQuem.push_back(&r);
    noHistorico.push_back(true);
  }
  const std::string historico = vqConfig().GetLocalArquivoHistorico();
  TvqUpdDadosHistorico hst;
  hst.LoadFromFile(historico);

  // The journal is given the full plan before anything changes, so RecupereAplicacaoInterrompida
  // can finish or undo an interrupted run at the next start.
  TvqJornalAplicacao jornal(LocalJornalAplicacao(), {PastaPreparoAplicacao(), backups});
  jornal.Inicie(std::move(passos));
  try {
    const auto& plano = jornal.Passos();
    for (std::size_t k = 0; k < plano.size(); ++k) {
      const TRegistro& r = *deQuem[k];
      FsRegistroFalho = Rotulo(r);
      Progresso(Mensagem(116, {r.nmObjeto, std::to_string(k + 1), std::to_string(plano.size())}));
      try {
        jornal.Aplique(k);
      } catch (const std::exception& e) {
        throw TvqUpdException(Mensagem(110, {r.nuSeqObjeto, r.nmObjeto, std::string(e.what())}), FoLog);
      }
      FoLog.AddSubLog(" - Aplicado: \"" + plano[k].destino + "\"");
      // Only a record's own file advances the count, matching the one file per record counted in
      // Prepare; created folders and ZIP entries do not.
      if (plano[k].tipo == TvqTipoPasso::Substituir && noHistorico[k]) {
        ++FProgresso.arquivosFeitos;
        FProgresso.bytesFeitos += r.tamanho;
      }
    }
    FsRegistroFalho.clear();
    // History entries are added only after every step succeeded, one per record's own step.
    for (std::size_t k = 0; k < plano.size(); ++k) {
      if (!noHistorico[k]) continue;
      const TRegistro* r = deQuem[k];
      hst.AtualizeArqHistorico(r->cdSistema, r->nmObjeto, r->nuControle, static_cast<TAcaoUpdate>(r->acaoHistorico),
                               plat::CaminhoLocal(r->destino), FoLog);
    }
    // The new history waits in the staging folder until the journal says the
    // run is complete; then it takes the place of the old one.
    const std::string novo = PastaPreparoAplicacao() + "vqExec.hst";
    // A non-zero answer from ConsultePasso fails this write with that code before anything is
    // saved.
    if (int falha = ConsultePasso("gravar", novo))
      throw plat::ErroArquivo("Erro ao gravar \"" + novo + "\": " + TextoErroSistema(falha), falha);
    hst.SaveToFile(novo);
    jornal.Conclua(novo, historico, FoLog);
  } catch (...) {
    Progresso(Mensagem(118));
    try {
      jornal.Desfaca(FoLog);
      FoLog.AddSubLog("Atualização desfeita.");
    } catch (const std::exception& e) {
      FoLog.AddLogErro("A atualização não pôde ser desfeita agora (" + std::string(e.what()) +
                       "); o próximo início termina de desfazê-la.");
    }
    throw;
  }
  FoLog.AddLog("FIM - Aplique");
}

// Reads the history Aplique just completed, so its entries are kept.
void TvqUpdExecutor::ExecuteProgramas(const std::vector<TRegistro>& pRegistros) {
  bool mudou = false;
  const std::string historico = vqConfig().GetLocalArquivoHistorico();
  TvqUpdDadosHistorico hst;
  hst.LoadFromFile(historico);
  for (const TRegistro& r : pRegistros) {
    if (r.ignorado) continue;
    if (r.acao == kShutdown) {
      // Only recorded: GraveResultado writes REINICIAR=S.
      FbReiniciar = true;
      FoLog.AddSubLog(Mensagem(113));
    } else if (r.acao == kExecutar) {
      Progresso(Mensagem(117, {r.destino}));
      // The program runs in its own folder and is waited for this many seconds; on time-out it is
      // terminated and the message names the limit.
      const int limite = FIni ? FIni->GetTempoMaximoExecucaoSegundos() : TvqUpdIni::kTempoMaximoExecucaoSegundosPadrao;
      std::string situacao;
      try {
        const std::string programa = plat::CaminhoLocal(r.destino);
        plat::ProcessoFilho::Opcoes opcoes;
        opcoes.diretorio = plat::PastaDe(programa);
        plat::ProcessoFilho filho(programa, {}, opcoes);
        if (auto status = filho.Espere(limite * 1000)) {
          situacao = std::to_string(*status);
        } else {
          filho.Termine();
          situacao = Mensagem(112, {r.destino, std::to_string(limite)});
        }
      } catch (const std::exception& e) {
        situacao = e.what();
      }
      FoLog.AddSubLog("Programa \"" + r.destino + "\" terminou: " + situacao);
      // The exit status, time-out message or error text goes to the result file as an EXECUTADO
      // line.
      FExecutados.push_back(r.nuSeqObjeto + ";" + r.nmObjeto + ";" + UmaLinha(situacao));
    } else {
      continue;
    }
    // Reached only for shutdown and execute records, even when the program failed.
    hst.AtualizeArqHistorico(r.cdSistema, r.nmObjeto, r.nuControle, static_cast<TAcaoUpdate>(r.acao),
                             plat::CaminhoLocal(r.destino), FoLog);
    mudou = true;
  }
  // Saved once, only when a record was added.
  if (mudou) hst.SaveToFile(historico);
}

// An error wins over a deferral; a failure during staging or apply also names its record in
// REGISTRO. Example: "RESULTADO=ERRO\r\nREGISTRO=12 ("a.exe")\r\nMOTIVO=...".
void TvqUpdExecutor::GraveResultado() {
  std::string texto;
  if (FsErro.empty() && !FsAdiado.empty()) {
    texto = "RESULTADO=ADIADO\r\nMOTIVO=" + UmaLinha(FsAdiado) + "\r\n";
  } else if (FsErro.empty()) {
    texto = "RESULTADO=OK\r\n";
  } else {
    texto = "RESULTADO=ERRO\r\n";
    if (!FsRegistroFalho.empty()) texto += "REGISTRO=" + FsRegistroFalho + "\r\n";
    texto += "MOTIVO=" + UmaLinha(FsErro) + "\r\n";
  }
  if (FbReiniciar) texto += "REINICIAR=S\r\n";
  for (const auto& e : FExecutados) texto += "EXECUTADO=" + e + "\r\n";
  try {
    // In the ANSI code page, like every other file of the working folder.
    plat::EscrevaArquivoInteiro(vqConfig().GetLocalArquivoLogResultUpdate(), Utf8ParaAnsi(texto));
  } catch (const std::exception& e) {
    // A file that cannot be written is only logged; the run's result is unchanged.
    FoLog.AddLogErro(e.what());
  }
}

// The client gets "vqUpdate" first, then every forwarded argument quoted. It runs after
// GraveResultado, so a failure here reaches the log and Execute's return code, not the result
// file.
void TvqUpdExecutor::IniciarCliente() {
  Progresso(Mensagem(119));
  std::string parametros = "\"vqUpdate\"";
  for (const auto& a : FLinha.repassados) {
    parametros += ' ';
    parametros += ArgumentoEntreAspas(a);
  }
  FoLog.AddSubLog("Executando o sistema de: \"" + FLinha.cliente + "\"");
  if (!ExecutePrograma(FLinha.cliente, parametros)) {
    const std::string texto = "Não foi possível executar o sistema. Causa: \"" + UltimoErro() + "\".";
    FoLog.AddLogErro(texto);
    // An earlier error is not overwritten.
    if (FsErro.empty()) FsErro = texto;
    return;
  }
  FoLog.AddSubLog("Execução OK");
}

}  // namespace vq
