// The update decision: each requirement against the history, the disk and CRC-32.
#include "verification/uvqUpdVerificacao.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "platform/platform.h"
#include "support/uvqUpdConfig.h"
#include "support/uvqUpdException.h"
#include "support/uvqUpdTexto.h"
#include "support/uvqUpdTranslator.h"
#include "support/uvqUpdUtil.h"
#include "transfer/uvqUpdCopieArquivo.h"
#include "transfer/uvqUpdCriptografia.h"
#include "transfer/uvqUpdFileUtil.h"
#include "verification/aCRC32.h"
#include "verification/uvqUpdAssinatura.h"
#include "verification/uvqUpdLocaisUpdate.h"

namespace vq {

namespace {

// Both update kinds as numbers, for comparison with masked action values.
constexpr int kAtualizar = static_cast<int>(TAcaoUpdate::auAtualizar);
constexpr int kAtualizarNDG = static_cast<int>(TAcaoUpdate::auAtualizarNDG);

std::string Aspas(std::string_view texto) {
  // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict) on "x" + std::string.
  std::string r;
  // Room for the text and both quotes is reserved up front, so the three appends do not
  // reallocate.
  r.reserve(texto.size() + 2);
  return r.append(1, '"').append(texto).append(1, '"');
}

// The change and requirement tables carry the locations' stored passwords,
// so they get the permission bits of the configuration that holds their key.
std::optional<unsigned> ModoDosSegredos(const TvqUpdIni* ini) {
  // Without an ini the configured vqCfg ini path is examined. When that file cannot be examined
  // the result is empty, and ModoArquivo receives nullopt.
  auto info = plat::Examine(ini ? ini->NomeArquivo() : vqConfig().GetLocalArquivoVqCfgIni());
  return info ? std::optional<unsigned>(info->modo) : std::nullopt;
}

// A number as a log piece, without a string of its own.
class TextoNumero {
 public:
  // Twelve bytes hold the longest int, "-2147483648", which is eleven characters. The length is
  // where to_chars stopped.
  explicit TextoNumero(int pnValor) : FnTamanho(std::to_chars(FBuffer, FBuffer + sizeof FBuffer, pnValor).ptr - FBuffer) {}
  explicit operator std::string_view() const { return {FBuffer, FnTamanho}; }

 private:
  char FBuffer[12];
  std::size_t FnTamanho;
};

bool EhAsciiPuro(std::string_view texto) {
  for (char c : texto)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

char MaiusculaAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// MaiusculasNome(psNome) == psMaiusculo, without a copy for ASCII names.
bool MesmoNomeMaiusculo(std::string_view psNome, std::string_view psMaiusculo) {
  // A name with any byte of 0x80 or above takes the full MaiusculasNome conversion; only
  // pure-ASCII names are compared in place.
  if (!EhAsciiPuro(psNome)) return MaiusculasNome(psNome) == psMaiusculo;
  if (psNome.size() != psMaiusculo.size()) return false;
  for (std::size_t i = 0; i < psNome.size(); ++i)
    if (MaiusculaAscii(psNome[i]) != psMaiusculo[i]) return false;
  return true;
}

// InteiroDoTexto with the requirement named in the error; the name is only
// put together when the conversion fails.
int InteiroRequisito(std::string_view psValor, std::string_view psCampo, std::string_view psObjeto) {
  int valor = 0;
  // The common valid case builds no strings. On failure, InteiroDoTexto reports the text with the
  // field and object named.
  if (TextoParaInt32(psValor, valor)) return valor;
  return InteiroDoTexto(psValor, std::string(psCampo) + " of the requirement \"" + std::string(psObjeto) + "\"");
}

std::string DiretorioDoCaminho(std::string_view caminho) {
  const auto barra = caminho.find_last_of("/\\");
  // The trailing separator is kept: "/opt/app/vqExec" gives "/opt/app/", and a bare name gives an
  // empty text.
  return std::string(barra == std::string_view::npos ? std::string_view{} : caminho.substr(0, barra + 1));
}

// The staged copy of the executor goes away on every way out; after a
// successful install it has already become the executor. One that cannot be
// deleted here is removed, with a logged error if need be, by the next run.
class PreparadoTemporario {
 public:
  explicit PreparadoTemporario(std::string caminho) : FsCaminho(std::move(caminho)) {}
  // Only an existing file is deleted, and the result of the deletion is not examined.
  ~PreparadoTemporario() {
    if (plat::Examine(FsCaminho)) plat::Apague(FsCaminho);
  }
  PreparadoTemporario(const PreparadoTemporario&) = delete;
  PreparadoTemporario& operator=(const PreparadoTemporario&) = delete;
  const std::string& Caminho() const { return FsCaminho; }

 private:
  std::string FsCaminho;
};

}  // namespace

// The three tables are built first. The history is loaded and its unreadable records discarded
// before any lookup, and only after that are FIni and the cached history positions set.
TvqUpdVerificacao::TvqUpdVerificacao(TvqUpdLog& poLog, TvqUpdLog& poLogResultUpdate, int pncdSistema,
                                     TvqUpdIni* poIni)
    : TvqUpdClasseBasica(poLog, poLogResultUpdate, pncdSistema, "TvqUpdVerificacao"), FIni(nullptr) {
  SubLog("Criando definição do arquivo de requisitos...");
  FarqRequisitos = std::make_unique<TvqUpdDadosRequisitos>();
  SubLog("Arquivos de requisitos definido com sucesso");
  SubLog("Criando definição do arquivo de alterações...");
  FarqAlteracoes = std::make_unique<TvqUpdDadosAlteracoes>();
  SubLog("Arquivos de alterações definido com sucesso");
  SubLog("Criando definição do arquivo de histórico...");
  FarqHistorico = std::make_unique<TvqUpdDadosHistorico>();
  SubLog("Arquivos de histórico definido com sucesso");
  SubLog("Lendo histórico de atualizações (HST)...");
  FarqHistorico->LoadFromFile(vqConfig().GetLocalArquivoHistorico());
  // One damaged line must not stop every later run: it counts as absent.
  for (const std::string& descartado : FarqHistorico->DescarteRegistrosIlegiveis()) FoLog.AddLogErro(descartado);
  SubLog(std::to_string(FarqHistorico->RecordCount()) + " registro(s) lido(s)");
  SubLog("Histórico de atualizações lido com sucesso");
  Log("FIM - Create");
  FIni = poIni;
  FsNomeVqExecMaiusculo = MaiusculasAnsi(vqConfig().GetNomeVqExec());
  // These positions are cached once for the reads by position in ObjetoAtualizadoNoHistorico.
  FnHstNmComputador = FarqHistorico->PosicaoCampo("nmComputador");
  FnHstNuControle = FarqHistorico->PosicaoCampo("nuControle");
  FnHstTmArquivo = FarqHistorico->PosicaoCampo("tmArquivo");
  FnHstDtHrArquivo = FarqHistorico->PosicaoCampo("dtHrArquivo");
}

// The tables are released before RegistreDestruicao and the closing log line.
TvqUpdVerificacao::~TvqUpdVerificacao() {
  Log("INICIO - Destroy...");
  SubLog("Destruindo componentes de dados...");
  FarqRequisitos.reset();
  FarqAlteracoes.reset();
  FarqHistorico.reset();
  SubLog("Componentes destruídos com sucesso");
  RegistreDestruicao();  // the base goes before the closing line
  Log("FIM - Destroy...");
}

// Without an ini, computer names always count. The setting and its trace are read once, but the
// trace is logged on every call: through SubLog when the ini's log is this object's own, otherwise
// into that other log.
bool TvqUpdVerificacao::UsaNomeComputador() {
  if (!FIni) return true;
  if (!FbUsaNomeComputadorLido) {
    FbUsaNomeComputador = FIni->UsaNomeComputadorSemRastro();
    FsRastroUsaNomeComputador = FIni->RastroUsaNomeComputador();
    FbUsaNomeComputadorLido = true;
  }
  if (TvqUpdLog* rastro = FIni->vqLog()) {
    if (rastro == &FoLog)
      SubLog(FsRastroUsaNomeComputador);
    else
      rastro->AddSubLog(FsRastroUsaNomeComputador);
  }
  return FbUsaNomeComputador;
}

// Positions are resolved again after each Data() because the loaded text picks the field set. A
// field outside the current set has a negative position, which CampoRequisito turns into the
// missing-field error.
void TvqUpdVerificacao::ResolvaPosicoesRequisitos() {
  const TvqUpdDadosRequisitos& r = *FarqRequisitos;
  TPosicoesRequisito& p = FPos;
  p.cdSistema = r.PosicaoCampo("cdSistema");
  p.nuSeqObjeto = r.PosicaoCampo("nuSeqObjeto");
  p.nmObjeto = r.PosicaoCampo("nmObjeto");
  p.nmLocalDestino = r.PosicaoCampo("nmLocalDestino");
  p.nmLocalOrigem = r.PosicaoCampo("nmLocalOrigem");
  p.nuControle = r.PosicaoCampo("nuControle");
  p.cdTipoOperacao = r.PosicaoCampo("cdTipoOperacao");
  p.deLocalUpdate = r.PosicaoCampo("deLocalUpdate");
  p.deUsuario = r.PosicaoCampo("deUsuario");
  p.deSenha = r.PosicaoCampo("deSenha");
  p.nuCRC = r.PosicaoCampo("nuCRC");
  p.deLocalUpdate2 = r.PosicaoCampo("deLocalUpdate2");
  p.deLocalUpdate3 = r.PosicaoCampo("deLocalUpdate3");
  p.flDisponivel1 = r.PosicaoCampo("flDisponivel1");
  p.flDisponivel2 = r.PosicaoCampo("flDisponivel2");
  p.flDisponivel3 = r.PosicaoCampo("flDisponivel3");
}

// For a negative position the lookup by name is made only to raise; if it returns instead, an
// empty text is answered.
const std::string& TvqUpdVerificacao::CampoRequisito(int pnPosicao, std::string_view psNome) const {
  if (pnPosicao >= 0) return FarqRequisitos->ValorCampo(pnPosicao);
  FarqRequisitos->GetFieldValue(psNome);  // raises the missing-field error
  static const std::string vazio;
  return vazio;
}

const std::string& TvqUpdVerificacao::NomeComputador() {
  // The name does not change during a run; resolving it once spares a look-up
  // per requirement.
  if (!FbNomeComputadorLido) {
    // This name is upper-cased with MaiusculasAnsi, while the recorded name is upper-cased with
    // MaiusculasNome before comparison.
    FsNomeComputador = MaiusculasAnsi(NomeComputadorRede());
    FbNomeComputadorLido = true;
  }
  return FsNomeComputador;
}

// Each distinct nmLocalDestino goes through MontePathComando once per run: 300 requirements
// sharing 2 destinations cost 2 calls. Only the join with the object name is repeated.
std::string TvqUpdVerificacao::Destino(const std::string& psLocalDestino, const std::string& psObjeto) {
  auto achado = FDiretoriosDestino.find(psLocalDestino);
  if (achado == FDiretoriosDestino.end())
    achado = FDiretoriosDestino.emplace(psLocalDestino, MontePathComando(psLocalDestino)).first;
  return JunteComandoParametros(achado->second, psObjeto);
}

// ------------------------------------------------------------------ decision

bool TvqUpdVerificacao::EhNecessarioAtualizarSistema(std::string_view pDadosRequisitos, bool pVerificaCRC,
                                                     bool pbAtualizacaoVersionada) {
  Log("INICIO - VerifiqueNecessidadeAtualizacao");
  // The executor is restored from its backup before any requirement can look at it.
  RecupereExecutor();
  SubLog("Atribuindo os dados dos requisitos...");
  // Data replaces the records and may select another field set, so the positions are resolved
  // after it.
  FarqRequisitos->Data(pDadosRequisitos);
  SubLog("Dados atribuídos com sucesso.");
  SubLog("INICIO - CompareArquivos...");
  FnVersao = NumeroVersao();
  ResolvaPosicoesRequisitos();
  // Below 3300 each requirement has one location, and the short change record is written.
  const bool versaoInicial = FnVersao < 3300;
  CompareArquivos(pVerificaCRC, pbAtualizacaoVersionada, versaoInicial);
  SubLog("FIM - CompareArquivos");
  SubLog("Verificando a necessidade de atualização...");
  bool necessario = false;
  // Nothing is written when no requirement needs action.
  if (FarqAlteracoes->IsEmpty()) {
    SubLog("Não é necessário executar a atualização");
  } else {
    SubLog("Detectada a necessidade de atualização.");
    SubLog("Salvando as alterações a serem executadas pelo atualizador...");
    const std::string alteracoes = vqConfig().GetLocalArquivoAlteracoes();
    // Both files get the configuration file's mode before they are saved; when no mode was found,
    // ModoArquivo receives nullopt.
    const auto modo = ModoDosSegredos(FIni);
    FarqAlteracoes->ModoArquivo(modo);
    FarqRequisitos->ModoArquivo(modo);
    FarqAlteracoes->SaveToFile(alteracoes);
    SubLog("Dados salvos em : " + alteracoes);
    SubLog("Salvando requisitos para vqExec...");
    // The requirement text is saved for the executor, and only in this branch.
    FarqRequisitos->SaveToFile(vqConfig().GetLocalArquivoRequisitosExec());
    SubLog("Requisitos salvos com sucesso.");
    necessario = true;
  }
  Log("FIM - VerifiqueNecessidadeAtualizacao");
  return necessario;
}

// The working values of the current requirement, read in the order that
// decides which faulty field is reported first.
void TvqUpdVerificacao::LeiaRequisito(TRequisito& req, bool pbVersaoInicial) {
  const TPosicoesRequisito& p = FPos;
  // nmObjeto is read first so that every later conversion error can name the object.
  req.nmObjeto = CampoRequisito(p.nmObjeto, "nmObjeto");
  req.cdSistema = CampoRequisito(p.cdSistema, "cdSistema");
  req.nuControleTexto = CampoRequisito(p.nuControle, "nuControle");
  // The control number's text is kept as read for the change record; the integer is used for
  // comparisons.
  req.nuControle = InteiroRequisito(req.nuControleTexto, "nuControle", req.nmObjeto);
  // Only the low byte is the action, as in RegraHistorico.
  req.acao = InteiroRequisito(CampoRequisito(p.cdTipoOperacao, "cdTipoOperacao"), "cdTipoOperacao", req.nmObjeto) &
             0xFF;
  // Which locations count is read here: flDisponivel2 is missing from data of
  // the initial version, and that error comes at the first requirement.
  req.bOrigem2 = req.bOrigem3 = false;
  if (!pbVersaoInicial) {
    req.bOrigem2 = CampoRequisito(p.flDisponivel2, "flDisponivel2") == "S";
    // The third location needs both version 4030 and the field itself. Only an exact "S" counts
    // here, whereas CompareArquivos upper-cases the flags it writes.
    req.bOrigem3 = FnVersao >= 4030 && p.flDisponivel3 >= 0 && CampoRequisito(p.flDisponivel3, "flDisponivel3") == "S";
  }
  // The origins are cleared so that a record needing no action cannot carry the previous record's
  // paths; MonteOrigens fills them only when needed.
  req.origem1.clear();
  req.origem2.clear();
  req.origem3.clear();
  // The destination is built for every record because the decision examines the disk there.
  req.destino = Destino(CampoRequisito(p.nmLocalDestino, "nmLocalDestino"), req.nmObjeto);
}

// The source paths are only needed by a requirement that needs action or by
// the executor's replacement: put together then, from the current record.
void TvqUpdVerificacao::MonteOrigens(TRequisito& req) {
  const TPosicoesRequisito& p = FPos;
  // Each origin joins its location, the shared nmLocalOrigem folder and the object name. Origins 2
  // and 3 are built only when LeiaRequisito found their flag to be "S".
  const std::string& pasta = CampoRequisito(p.nmLocalOrigem, "nmLocalOrigem");
  req.origem1 = MonteCaminhoLocalUpdate(CampoRequisito(p.deLocalUpdate, "deLocalUpdate"), pasta, req.nmObjeto);
  if (req.bOrigem2)
    req.origem2 = MonteCaminhoLocalUpdate(CampoRequisito(p.deLocalUpdate2, "deLocalUpdate2"), pasta, req.nmObjeto);
  if (req.bOrigem3)
    req.origem3 = MonteCaminhoLocalUpdate(CampoRequisito(p.deLocalUpdate3, "deLocalUpdate3"), pasta, req.nmObjeto);
}

void TvqUpdVerificacao::CompareArquivos(bool pVerificaCRC, bool pbAtualizacaoVersionada, bool pbVersaoInicial) {
  Log("INICIO - CompareArquivos....");
  SubLog("Iniciando a verificação de versão...");
  TvqUpdDadosRequisitos& r = *FarqRequisitos;
  const TPosicoesRequisito& p = FPos;
  try {
    r.First();
    TRequisito req;  // reused: its texts keep their room from one record to the next
    while (!r.Eof()) {
      LeiaRequisito(req, pbVersaoInicial);
      Log("");
      SubLog2("Verificando a situação de \"", req.nmObjeto, "\"...");
      // Only requirements that need action get origins and a change record. The executor is
      // settled inside DecidaAcao, which then answers false.
      if (DecidaAcao(req, pVerificaCRC, pbAtualizacaoVersionada, pbVersaoInicial)) {
        MonteOrigens(req);
        // Below 3300 the change record has one origin and no flags.
        if (pbVersaoInicial) {
          InserirAlteracaoVersaoInicial(req.cdSistema, CampoRequisito(p.nuSeqObjeto, "nuSeqObjeto"), req.nmObjeto,
                                        req.destino, req.origem1, req.nuControleTexto,
                                        CampoRequisito(p.deUsuario, "deUsuario"),
                                        CampoRequisito(p.deSenha, "deSenha"), req.acao);
        } else {
          const std::string fl1 = CampoRequisito(p.flDisponivel1, "flDisponivel1");
          const std::string fl2 = CampoRequisito(p.flDisponivel2, "flDisponivel2");
          const std::string fl3 = p.flDisponivel3 >= 0 ? CampoRequisito(p.flDisponivel3, "flDisponivel3") : "";
          // Empty flags default to first on, second and third off: fl1 "", fl2 "n" and fl3 "" give
          // S, N, N, and the row is written.
          const std::string flag1 = fl1.empty() ? "S" : MaiusculasAnsi(fl1);
          const std::string flag2 = fl2.empty() ? "N" : MaiusculasAnsi(fl2);
          const std::string flag3 = fl3.empty() ? "N" : MaiusculasAnsi(fl3);
          // With all three locations off the whole comparison stops. The change records inserted
          // so far are not saved, but pending history is.
          if (flag1 != "S" && flag2 != "S" && flag3 != "S")
            throw EvqLocalUpdateIndisponivel(
                "O servidor de atualização não está disponível. \r\nPor favor espere alguns minutos e tente "
                "novamente mais tarde.",
                FoLog);
          InserirAlteracao(req.cdSistema, CampoRequisito(p.nuSeqObjeto, "nuSeqObjeto"), req.nmObjeto, req.destino,
                           req.origem1, req.origem2, req.origem3, flag1, flag2, flag3, req.nuControleTexto,
                           CampoRequisito(p.deUsuario, "deUsuario"), CampoRequisito(p.deSenha, "deSenha"),
                           req.acao);
        }
      }
      // Next is reached only when the record was handled without raising.
      r.Next();
      SubLog("FIM - Verificando requisito");
    }
  } catch (...) {
    // What was filled in so far is kept; the original failure still leaves.
    try {
      // A failure while saving is logged and swallowed, so the exception rethrown is the original
      // one.
      SalveHistoricoPendente();
    } catch (const std::exception& e) {
      FoLog.AddLogErro(e.what());
    }
    throw;
  }
  // On success, the sizes and times recorded during the pass are written to the history once.
  SalveHistoricoPendente();
  SubLog("Fim da verificação");
  Log("FIM - CompareArquivos");
}

// Whether the current requirement needs action; an update action that turns
// out to be the executor is settled here (replaced when outdated).
bool TvqUpdVerificacao::DecidaAcao(TRequisito& req, bool pVerificaCRC, bool pbAtualizacaoVersionada,
                                   bool pbVersaoInicial) {
  // An action byte outside the rule table needs nothing.
  const auto regra = RegraHistorico(req.acao, pbVersaoInicial);
  if (!regra) return false;
  // The lookup is deferred, so each case asks the history only when the rule says to, and does so
  // before checking the disk.
  auto atualNoHistorico = [&] {
    return regra->consulta &&
           ObjetoAtualizadoNoHistorico(req, regra->acaoNoHistorico, regra->podeDowngrade, pVerificaCRC);
  };
  switch (static_cast<TAcaoUpdate>(req.acao)) {
    case TAcaoUpdate::auExecutar:
      if (atualNoHistorico()) return false;
      SubLog("Ação : Executar");
      return true;
    case TAcaoUpdate::auRemoverArq:
      if (atualNoHistorico()) return false;
      if (!plat::ArquivoExiste(req.destino)) {
        SubLog("Ação : Remover (Arquivo " + req.destino + " não existe)");
        return false;
      }
      SubLog("Ação : Remover");
      return true;
    case TAcaoUpdate::auRemoverDir:
      if (atualNoHistorico()) return false;
      if (!plat::DiretorioExiste(req.destino)) {
        SubLog("Ação : Remover Dir (Diretório " + req.destino + " não existe)");
        return false;
      }
      SubLog("Ação : Remover Dir");
      return true;
    case TAcaoUpdate::auShutdown:
      if (atualNoHistorico()) return false;
      SubLog("Ação : Shutdown");
      return true;
    case TAcaoUpdate::auExecutarRemoto:
      if (atualNoHistorico()) return false;
      SubLog("Ação : Executar remoto");
      return true;
    case TAcaoUpdate::auRegistarDLL:
      if (atualNoHistorico()) return false;
      SubLog("Ação : Registar DLL");
      return true;
    case TAcaoUpdate::auCopiarZIP:
      // A ZIP that is current in the history is copied again when its extracted content is
      // missing.
      if (atualNoHistorico() && !ConteudoZipAusente(req.destino)) return false;
      SubLog("Ação : Copiar e descompactar");
      return true;
    case TAcaoUpdate::auAplicarPatch:
      if (atualNoHistorico()) return false;
      SubLog("Ação : Aplicar patch de correção");
      return true;
    case TAcaoUpdate::auAtualizar:
    case TAcaoUpdate::auAtualizarNDG: {
      // True means the executor was current or has just been replaced, so no change record is made
      // for it.
      if (AtualizarVqExec(req, pVerificaCRC, pbAtualizacaoVersionada, pbVersaoInicial)) return false;
      req.acao = regra->acaoNoHistorico;  // from here on both count as a plain update
      bool precisa;
      // These two members let InfoDestino reuse this single Examine for the size and time reads
      // below; esqueca holds the clearing of the path.
      FsDestinoExaminado = req.destino;
      AoSair esqueca([this] { FsDestinoExaminado.clear(); });
      FInfoDestino = plat::Examine(req.destino);
      // A directory or any other non-regular entry at the destination counts as missing.
      if (!FInfoDestino || !FInfoDestino->regular) {
        SubLog(req.destino + " não foi encontrado.");
        precisa = true;
      } else {
        precisa = !atualNoHistorico();
      }
      if (precisa) SubLog("Ação : Atualizar");
      return precisa;
    }
    default:
      return false;
  }
}

// The record found by LocalizeObjeto stays current while its fields are read by cached position.
// Each check runs only if the previous one passed: control number, then computer, then, for
// updates, CRC or size and time.
bool TvqUpdVerificacao::ObjetoAtualizadoNoHistorico(const TRequisito& req, int pnAcao, bool pbPodeDowngrade,
                                                    bool pVerificaCRC) {
  const std::string& esteComputador = NomeComputador();
  TvqUpdDadosHistorico& h = *FarqHistorico;
  // A missing record means outdated. LocalizeObjeto may also raise for an unreadable record at or
  // before the match.
  if (h.LocalizeObjeto(req.cdSistema, req.nmObjeto, pnAcao) < 0) {
    SubLog("Objeto não existente no histórico (HST)");
    return false;
  }
  // LocalizeObjeto has already raised if this record's nuControle was not an integer when the
  // index was built.
  bool atual = CompararNroControle(pbPodeDowngrade, req.nuControle, InteiroDoTexto(h.ValorCampo(FnHstNuControle)));
  if (atual) atual = CompararNomeComputador(esteComputador, MaiusculasNome(h.ValorCampo(FnHstNmComputador)));
  // Both constants are tested because AtualizarVqExec passes the requirement's own action, which
  // may be the NDG one.
  if (atual && (pnAcao == kAtualizar || pnAcao == kAtualizarNDG)) {
    const std::string& nuCRC = CampoRequisito(FPos.nuCRC, "nuCRC");
    // When pVerificaCRC is set the checksum decides alone. Otherwise size and time are checked
    // only if the requirement carries a CRC.
    if (pVerificaCRC) {
      atual = CompararCRC(req.destino, nuCRC);
    } else if (!nuCRC.empty() && nuCRC != "0") {  // DeveVerificarTamanhoDataHora
      const std::string& tamanho = h.ValorCampo(FnHstTmArquivo);
      const std::string& dataHora = h.ValorCampo(FnHstDtHrArquivo);
      // An older record without a size or time takes the file's present values and counts as
      // current; those values then decide later runs.
      if (!tamanho.empty() && !dataHora.empty()) {
        atual = CompararTamanhoDataHora(req.destino, tamanho, dataHora);
      } else {
        SubLog("Arquivo sem \"Tamanho\" e \"Data e hora\".");
        SubLog("Pegando dados do arquivo...");
        std::string tamanhoLocal, dataHoraLocal;
        PegueTamanhoDataArquivo(req.destino, InfoDestino(req.destino), tamanhoLocal, dataHoraLocal);
        SubLog("Tamanho : \"", tamanhoLocal, "\" / Data e hora : \"", dataHoraLocal);
        SubLog("Gravando dados do arquivo no HST...");
        h.GraveTamanhoDataHora(tamanhoLocal, dataHoraLocal);
        FbHistoricoPendente = true;  // saved once when the comparison ends
        SubLog("Dados gravados com sucesso.");
        atual = true;
      }
    }
  }
  SubLog(atual ? "Objeto já atualizado" : "Objeto desatualizado");
  return atual;
}

// Logs both numbers and the downgrade flag, then applies NroControleAtual.
bool TvqUpdVerificacao::CompararNroControle(bool pbPodeDowngrade, int pnRequerido, int pnLocal) {
  SubLog("Verificando \"NroControle\" requerido e local...");
  SubLog("Nro controle requerido / local: \"", TextoNumero(pnRequerido), "\" / \"", TextoNumero(pnLocal), "\"");
  SubLog("Pode fazer downgrade: ", pbPodeDowngrade ? "\"true\"" : "\"false\"");
  const bool iguais = NroControleAtual(pbPodeDowngrade, pnRequerido, pnLocal);
  SubLog(iguais ? "NrosControle iguais" : "NrosControle diferentes");
  return iguais;
}

bool TvqUpdVerificacao::CompararNomeComputador(const std::string& psEsteComputador,
                                               const std::string& psComputadorRegistrado) {
  // Each call here logs the setting's trace when the ini has a log.
  const bool naoConta = !UsaNomeComputador();
  SubLog("Verificando \"Nome do computador\" requerido e local...");
  SubLog("Nome do computador requerido / local: \"", psEsteComputador, "\" / \"", psComputadorRegistrado);
  const bool iguais = ComputadorConfere(!naoConta, psEsteComputador, psComputadorRegistrado);
  SubLog(iguais ? "Nomes dos computadores iguais" : "Nomes dos computadores diferentes");
  return iguais;
}

std::optional<plat::InfoArquivo> TvqUpdVerificacao::InfoDestino(const std::string& psArquivo) {
  // The stored result is reused only for the exact path DecidaAcao examined; any other file is
  // examined afresh.
  if (!FsDestinoExaminado.empty() && psArquivo == FsDestinoExaminado) return FInfoDestino;
  return plat::Examine(psArquivo);
}

bool TvqUpdVerificacao::CompararTamanhoDataHora(const std::string& psArquivo, const std::string& psTamanho,
                                                const std::string& psDataHora) {
  SubLog("Verificando \"Tamanho\" e \"Data e hora\" do arquivo...");
  SubLog("Pegando dados do arquivo local...");
  std::string tamanho, dataHora;
  PegueTamanhoDataArquivo(psArquivo, InfoDestino(psArquivo), tamanho, dataHora);
  SubLog("Dados pegos com sucesso.");
  SubLog("Tamanho requerido / local: \"", psTamanho, "\" / \"", tamanho, "\"");
  SubLog("Data e hora requerido / local: \"", psDataHora, "\" / \"", dataHora, "\"");
  // The texts are compared exactly, so a size of "0100" does not equal "100".
  const bool iguais = psTamanho == tamanho && psDataHora == dataHora;
  SubLog(iguais ? "Dados dos arquivos iguais." : "Dados dos arquivos diferentes.");
  return iguais;
}

// "pkg/data.txt.zip" drops its last four characters to "data.txt" and counts as absent when
// DiretorioAplicacao() + "data.txt" is not a file. "pkg.zip" leaves "pkg", which has no dot, and
// counts as present, as does any name of four characters or fewer.
bool TvqUpdVerificacao::ConteudoZipAusente(const std::string& psDestino) {
  std::string nome = NomeArquivoDoCaminho(psDestino);
  nome.resize(nome.size() > 4 ? nome.size() - 4 : 0);
  if (nome.find('.') == std::string::npos) return false;
  return !plat::ArquivoExiste(DiretorioAplicacao() + nome);
}

// ------------------------------------------------------------------ history

void TvqUpdVerificacao::SalveHistorico() {
  const std::string caminho = vqConfig().GetLocalArquivoHistorico();
  // A nonzero code from ConsultePasso stops the save before the file is touched, and the pending
  // flag stays set.
  if (int falha = ConsultePasso("gravar", caminho))
    throw plat::ErroArquivo("Cannot write \"" + caminho + "\": " + plat::TextoErro(falha), falha);
  FarqHistorico->SaveToFile(caminho);
  // The flag is cleared only after the save returned, so a failed save is tried again at the next
  // SalveHistoricoPendente.
  FbHistoricoPendente = false;
}

void TvqUpdVerificacao::SalveHistoricoPendente() {
  if (FbHistoricoPendente) SalveHistorico();
}

// ------------------------------------------------------------------ executor

void TvqUpdVerificacao::RecupereExecutor() {
  // A run that ended between the backup and the new file leaves only the
  // backup; it goes back before anything else looks at the executor.
  const std::string executor = vqConfig().GetLocalVqExec();
  const std::string backup = NomeBackup(executor);
  // The restore happens only when the executor is missing and a backup exists; a failed restore is
  // logged, not raised.
  if (!plat::ArquivoExiste(executor) && plat::ArquivoExiste(backup)) {
    SubLog("Restaurando " + executor + " a partir de " + backup + "...");
    if (RestaureBackupDestino(executor))
      SubLog("Restaurado com sucesso.");
    else
      FoLog.AddLogErro(UltimoErro());
  }
  const std::string preparado = NomePreparado(executor);
  // A leftover staged copy is removed; a failure to remove it is logged and the run goes on.
  if (plat::Examine(preparado)) {
    if (int codigo = plat::Apague(preparado); codigo != 0)
      FoLog.AddLogErro(Mensagem(10, {preparado, TextoErroSistema(codigo)}));
  }
}

bool TvqUpdVerificacao::AtualizarVqExec(const TRequisito& pRequisito, bool pVerificaCRC,
                                        bool pbAtualizacaoVersionada, bool pbVersaoInicial) {
  // Any other object answers false and is decided as a normal update.
  if (!MesmoNomeMaiusculo(pRequisito.nmObjeto, FsNomeVqExecMaiusculo)) return false;
  TvqUpdDadosRequisitos& r = *FarqRequisitos;
  // The executor is only ever replaced beside the loader, where the loader
  // starts it; a row that names another place is refused.
  TRequisito req = pRequisito;
  // The requirement is copied, so the origins and destination set here do not change the caller's
  // requirement.
  MonteOrigens(req);
  const std::string executor = vqConfig().GetLocalVqExec();
  // Both directories are normalised first, so different spellings of the application directory
  // still match.
  if (plat::CaminhoNormalizado(DiretorioDoCaminho(req.destino)) != plat::CaminhoNormalizado(DiretorioAplicacao()))
    throw TvqUpdException("The requirement row " + r.GetFieldValue("nuSeqObjeto") + " (" + Aspas(req.nmObjeto) +
                              ", nmLocalDestino " + Aspas(r.GetFieldValue("nmLocalDestino")) +
                              ") would put the update executor at " + Aspas(req.destino) +
                              "; it is only replaced at " + Aspas(executor) + ".",
                          FoLog);
  // From here on, the configured executor path is the destination.
  req.destino = executor;
  const std::string nuCRC = r.GetFieldValue("nuCRC");
  // A missing executor is outdated whatever the history says; with /CHECK its
  // checksum could not even be taken.
  if (!plat::ArquivoExiste(req.destino))
    SubLog(req.destino + " não foi encontrado.");
  else if (ObjetoAtualizadoNoHistorico(req, req.acao, true, pVerificaCRC) && CompararCRC(req.destino, nuCRC))
    return true;
  // This is reached when the executor is missing, when its history says outdated (downgrade
  // allowed, so only the same control number counts), or when its CRC differs.
  SubLog(executor + " desatualizado. Copiando a versão nova...");
  const std::string usuario = r.GetFieldValue("deUsuario");
  const std::string senha = r.GetFieldValue("deSenha");
  // The staged file is deleted when this function leaves, whether the install succeeded or raised.
  PreparadoTemporario preparado(NomePreparado(req.destino));

  // Below 3300 only the first location is tried, without the walk's fallbacks.
  if (pbVersaoInicial) {
    CopiarVqExec(req, req.origem1, preparado.Caminho(), usuario, senha);
    InstaleVqExec(req, preparado.Caminho(), nuCRC);
    return true;
  }

  TvqLocaisUpdate locais;
  locais.origem1 = req.origem1;
  locais.origem2 = req.origem2;
  locais.origem3 = req.origem3;
  locais.flDisponivel1 = r.GetFieldValue("flDisponivel1");
  locais.flDisponivel2 = r.GetFieldValue("flDisponivel2");
  // A third location counts only when the table has flDisponivel3.
  locais.temTerceiro = r.FieldExists("flDisponivel3");
  if (locais.temTerceiro) locais.flDisponivel3 = r.GetFieldValue("flDisponivel3");
  locais.testaPrimeiro = FnVersao >= 3300;
  // Versioned sources end in "_" and the control number: control 57 appends "_57".
  if (pbAtualizacaoVersionada) locais.sufixo = SufixoVersionado(std::to_string(req.nuControle));
  // Every location downloads into the same staged path, and a failure raises so that the walk
  // moves on.
  BusqueNosLocaisUpdate(locais, FoLog, [&](const std::string& psOrigem) {
    CopiarVqExec(req, psOrigem, preparado.Caminho(), usuario, senha);
  });
  InstaleVqExec(req, preparado.Caminho(), nuCRC);
  return true;
}

void TvqUpdVerificacao::CopiarVqExec(const TRequisito& req, const std::string& psOrigem,
                                     const std::string& psPreparado, const std::string& psUsuario,
                                     const std::string& psSenhaEmbaralhada) {
  SubLog("Atualizando vqExec...");
  BusqueArquivoNoLocal(psOrigem, {req.nmObjeto, req.nuControle, psPreparado, req.destino, psUsuario, psSenhaEmbaralhada},
                       FIni, FoLog);
}

void TvqUpdVerificacao::VerifiqueArquivoPreparado(const std::string& psPreparado, const std::string& psDestino,
                                                  const std::string& psCRC) {
  // Every check of a new executor belongs here, before it replaces anything.
  VerificarIntegridade(psPreparado, psCRC, psDestino);
}

void TvqUpdVerificacao::InstaleVqExec(const TRequisito& req, const std::string& psPreparado,
                                      const std::string& psCRC) {
  // The steps run in order: CRC of the staged file, permissions, execute bit, rename over the
  // executor, directory sync, then the history record and its save. The first failure raises, and
  // the guard then deletes the staged file.
  VerifiqueArquivoPreparado(psPreparado, req.destino, psCRC);
  // A downloaded file has no execute bits; it must be startable the moment it
  // takes the executor's name.
  int codigo = ConsultePasso("permissoes", psPreparado);
  // The installed executor's bits stay (every user of the installation runs it).
  if (codigo == 0) {
    const auto instalado = plat::Examine(req.destino);
    // Mode 0644 is used when there is no regular executor to copy the mode from; the execute bits
    // are added next.
    codigo = plat::DefinaPermissoes(psPreparado, instalado && instalado->regular ? instalado->modo : 0644u);
  }
  if (codigo == 0) codigo = plat::TorneExecutavel(psPreparado);
  if (codigo != 0)
    throw TvqUpdException(Mensagem(32, {req.nmObjeto, TextoErroSistema(codigo)}), FoLog);
  if (!InstaleArquivoPreparado(psPreparado, req.destino))
    throw TvqUpdException(Mensagem(32, {req.nmObjeto, UltimoErro()}), FoLog);
  // Its new name reaches the disk before the history says it is there.
  if (int falha = plat::SincronizePasta(plat::PastaDe(plat::CaminhoLocal(req.destino))))
    throw TvqUpdException(Mensagem(32, {req.nmObjeto, TextoErroSistema(falha)}), FoLog);
  FarqHistorico->AtualizeArqHistorico(std::to_string(FcdSistema), req.nmObjeto, req.nuControleTexto,
                                      static_cast<TAcaoUpdate>(req.acao), req.destino, FoLog);
  // The history is saved at once, not deferred like the sizes recorded during the comparison.
  SalveHistorico();
  SubLog(" - Atualização OK");
  SubLog("Atualização do vqExec OK");
}

bool TvqUpdVerificacao::ResumirErroServidor(std::string_view psErro, std::string_view psLocal,
                                            std::string& psResumo) {
  // Every ":" becomes "=" first, the server's own too; lines are then read as
  // "name=value".
  std::string texto(psErro);
  // A value containing ":" keeps it as "=": "10:30" reads back as "10=30", because only the first
  // "=" splits name from value.
  std::replace(texto.begin(), texto.end(), ':', '=');
  const std::vector<std::string> linhas = DividaLinhas(texto);
  auto valor = [&](std::string_view nome, std::string& saida) {
    for (const std::string& linha : linhas) {
      const auto igual = linha.find('=');
      if (igual == std::string::npos) continue;
      // Names are compared ignoring case and must equal the whole text before "=", spaces
      // included.
      if (IguaisSemCaixa(linha.substr(0, igual), nome)) {
        saida = linha.substr(igual + 1);
        return true;
      }
    }
    return false;
  };
  std::string classe, mensagem;
  // Without a nonempty ExceptionClass line the text is not treated as a server error, and psResumo
  // is left untouched. With the lines "ExceptionClass: E" and "Mensagem original do servidor: 530
  // denied", the summary ends in "Retorno do FTP: 530 denied".
  if (!valor("ExceptionClass", classe) || classe.empty()) return false;
  // A missing message leaves the summary ending in "Retorno do FTP: ".
  valor("Mensagem original do servidor", mensagem);
  psResumo = "Não foi possível tentar a atualização no " + std::string(psLocal) + " local update. " +
             "Retorno do FTP: " + Apare(mensagem);
  return true;
}

void TvqUpdVerificacao::InserirAlteracao(const std::string& pcdSistema, const std::string& pnuSeqObjeto,
                                         const std::string& pnmObjeto, const std::string& psDestino,
                                         const std::string& psOrigem1, const std::string& psOrigem2,
                                         const std::string& psOrigem3, const std::string& psFlag1,
                                         const std::string& psFlag2, const std::string& psFlag3,
                                         const std::string& pnuControle, const std::string& pdeUsuario,
                                         const std::string& pdeSenha, int pnAcao) {
  SubLog("Inserindo no cache...");
  TvqUpdDadosAlteracoes& a = *FarqAlteracoes;
  a.Insert();
  a.SetFieldValue("cdSistema", pcdSistema);
  a.SetFieldValue("nuSeqObjeto", pnuSeqObjeto);
  a.SetFieldValue("nmObjeto", pnmObjeto);
  a.SetFieldValue("nmLocalDestino", psDestino);
  a.SetFieldValue("nmLocalOrigem", psOrigem1);
  a.SetFieldValue("nmLocalOrigem2", psOrigem2);
  a.SetFieldValue("nmLocalOrigem3", psOrigem3);
  a.SetFieldValue("flDisponivel1", psFlag1);
  a.SetFieldValue("flDisponivel2", psFlag2);
  a.SetFieldValue("flDisponivel3", psFlag3);
  a.SetFieldValue("nuControle", pnuControle);
  // The NDG update is written under the plain update code.
  a.SetFieldValue("cdTipoOperacao", std::to_string(pnAcao == kAtualizarNDG ? kAtualizar : pnAcao));
  a.SetFieldValue("deUsuario", pdeUsuario);
  a.SetFieldValue("deSenha", pdeSenha);
  a.Post();
  SubLog("Inserção OK");
}

void TvqUpdVerificacao::InserirAlteracaoVersaoInicial(const std::string& pcdSistema,
                                                      const std::string& pnuSeqObjeto, const std::string& pnmObjeto,
                                                      const std::string& psDestino, const std::string& psOrigem1,
                                                      const std::string& pnuControle, const std::string& pdeUsuario,
                                                      const std::string& pdeSenha, int pnAcao) {
  SubLog("Inserindo no cache...");
  TvqUpdDadosAlteracoes& a = *FarqAlteracoes;
  a.Insert();
  a.SetFieldValue("cdSistema", pcdSistema);
  a.SetFieldValue("nuSeqObjeto", pnuSeqObjeto);
  a.SetFieldValue("nmObjeto", pnmObjeto);
  a.SetFieldValue("nmLocalDestino", psDestino);
  a.SetFieldValue("nmLocalOrigem", psOrigem1);
  a.SetFieldValue("nuControle", pnuControle);
  // This uses the same mapping of the NDG update as InserirAlteracao.
  a.SetFieldValue("cdTipoOperacao", std::to_string(pnAcao == kAtualizarNDG ? kAtualizar : pnAcao));
  a.SetFieldValue("deUsuario", pdeUsuario);
  a.SetFieldValue("deSenha", pdeSenha);
  a.Post();
  SubLog("Inserção OK");
}

// ------------------------------------------------------------------ integrity

bool TvqUpdVerificacao::CompararCRC(const std::string& psArquivo, const std::string& psRequerido) {
  if (!EhOutroExecutavel(psArquivo)) return true;  // never judge the running program by checksum
  SubLog("Verificando " + Aspas("CRC") + " requerido e local...");
  // With no CRC given there is nothing to compare, and the file counts as matching.
  if (!EhValorInformado(psRequerido)) return true;
  SubLog("Pegando CRC local...");
  // The checksum is a signed 32-bit value, so the required text must hold the same signed number:
  // a checksum above 2147483647 is written as a negative number.
  const std::int32_t local = CalculeCRCArquivo(psArquivo);
  SubLog("CRC pego com sucesso.");
  SubLog("CRC requerido / local : " + Aspas(psRequerido) + " / \"" + std::to_string(local));
  // A nuCRC that is not an integer raises here, with the file named.
  const bool iguais = InteiroDoTexto(psRequerido, "nuCRC required for \"" + psArquivo + "\"") == local;
  SubLog(iguais ? "CRCs iguais." : "CRCs diferentes.");
  return iguais;
}

void TvqUpdVerificacao::VerificarIntegridade(const std::string& psArquivo, const std::string& psRequerido,
                                             const std::string& psNome) {
  // A missing file counts as not intact and raises message 33, as a CRC mismatch does.
  if (!EhValorInformado(psRequerido)) return;
  // Without a display name, the path itself is used.
  const std::string& nome = psNome.empty() ? psArquivo : psNome;
  SubLog("Verificando integridade do arquivo " + Aspas(nome) + "...");
  if (plat::ArquivoExiste(psArquivo) && CompararCRC(psArquivo, psRequerido)) {
    SubLog("Integridade OK.");
    return;
  }
  SubLog("ERRO: Arquivo NÃO está íntegro.");
  throw Excecao(Mensagem(33, {nome}));
}

void TvqUpdVerificacao::VerifiqueAtualizacao(std::string_view pDadosRequisitos) {
  SubLog("Verificando integridade do sistema...");
  TvqUpdDadosRequisitos& r = *FarqRequisitos;
  // An empty text checks the records already loaded, such as those of the decision.
  if (!pDadosRequisitos.empty()) r.Data(pDadosRequisitos);
  ResolvaPosicoesRequisitos();
  const TPosicoesRequisito& p = FPos;
  r.First();
  while (!r.Eof()) {
    const std::string& objeto = CampoRequisito(p.nmObjeto, "nmObjeto");
    const int acao =
        InteiroRequisito(CampoRequisito(p.cdTipoOperacao, "cdTipoOperacao"), "cdTipoOperacao", objeto) & 0xFF;
    const std::string destino = Destino(CampoRequisito(p.nmLocalDestino, "nmLocalDestino"), objeto);
    // Only update actions on files other than the running program are checked, and only when they
    // carry a CRC.
    if (EhOutroExecutavel(destino) && (acao == kAtualizar || acao == kAtualizarNDG))
      VerificarIntegridade(destino, CampoRequisito(p.nuCRC, "nuCRC"));
    r.Next();
  }
  SubLog("Verificação OK");
}

}  // namespace vq
