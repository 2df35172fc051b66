// The history table and its lookups.
#include "verification/uvqUpdDadosHistorico.h"

#include <algorithm>

#include "support/uvqUpdTexto.h"
#include "support/uvqUpdUtil.h"
#include "transfer/uvqUpdFileUtil.h"

namespace vq {

namespace {

// Positions of the history fields.
constexpr std::size_t kCdSistema = 0, kNmObjeto = 2, kNuControle = 3, kCdTipoOperacao = 4;

// The index key of a system, an object name (upper-cased here, as
// MaiusculasNome does) and an action, put together in a reused buffer: one per
// history record and one per requirement.
void MonteChave(std::string& chave, std::string_view cdSistema, std::string_view nmObjeto, int acao) {
  // The key is the system, a NUL, the upper-cased name, a NUL and one action byte: ("12", "abc",
  // 3) gives "12\0ABC\0\x03". The separators keep system "1" with object "2A" apart from system
  // "12" with object "A".
  chave.assign(cdSistema);
  chave += '\0';
  // Pure-ASCII names are upper-cased byte by byte. A name with any byte of 0x80 or above goes
  // through MaiusculasNome instead, so index keys and lookup keys are built the same way.
  if (std::all_of(nmObjeto.begin(), nmObjeto.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    for (char c : nmObjeto) chave += c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
  else
    chave += MaiusculasNome(nmObjeto);
  chave += '\0';
  // Only the low byte of the action counts, matching the 0xFF mask in RegraHistorico: action 259
  // keys the same as 3.
  chave += static_cast<char>(acao & 0xFF);
}

// Characters with code 32 or below removed at both ends (Apare), without a copy.
std::string_view Aparado(std::string_view texto) {
  while (!texto.empty() && static_cast<unsigned char>(texto.front()) <= 32) texto.remove_prefix(1);
  while (!texto.empty() && static_cast<unsigned char>(texto.back()) <= 32) texto.remove_suffix(1);
  // The view still points into the caller's text, which must outlive it.
  return texto;
}

// Names the field and object in the error text that InteiroDoTexto raises.
std::string Origem(std::string_view campo, std::string_view objeto) {
  return std::string(campo) + " of \"" + std::string(objeto) + "\" in the history";
}

bool EhAtualizacao(int acao) {
  return acao == static_cast<int>(TAcaoUpdate::auAtualizar) || acao == static_cast<int>(TAcaoUpdate::auAtualizarNDG);
}

// Equal after upper-casing A-Z only.
bool IguaisAscii(std::string_view a, std::string_view b) {
  // Bytes outside a-z, non-ASCII ones included, are compared exactly as they are.
  auto maiuscula = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (maiuscula(a[i]) != maiuscula(b[i])) return false;
  return true;
}

}  // namespace

// Only the low byte is examined, so 0x103 is treated as 3, and any byte outside the listed actions
// yields no rule. Of the kinds looked up, patch and the NDG update need a number not below the
// required one; the others need exactly the same number.
std::optional<TRegraHistorico> RegraHistorico(int pnAcao, bool pbVersaoInicial) {
  switch (static_cast<TAcaoUpdate>(pnAcao & 0xFF)) {
    case TAcaoUpdate::auExecutar:
    case TAcaoUpdate::auShutdown:
    case TAcaoUpdate::auExecutarRemoto:
    case TAcaoUpdate::auRegistarDLL:
    case TAcaoUpdate::auCopiarZIP:
      return TRegraHistorico{true, pnAcao & 0xFF, true};
    case TAcaoUpdate::auRemoverArq:
    case TAcaoUpdate::auRemoverDir:
      return TRegraHistorico{!pbVersaoInicial, pnAcao & 0xFF, false};
    case TAcaoUpdate::auAplicarPatch:
      return TRegraHistorico{true, pnAcao & 0xFF, false};
    case TAcaoUpdate::auAtualizar:
      return TRegraHistorico{true, static_cast<int>(TAcaoUpdate::auAtualizar), true};
    case TAcaoUpdate::auAtualizarNDG:
      return TRegraHistorico{true, static_cast<int>(TAcaoUpdate::auAtualizar), false};
    default:
      return std::nullopt;
  }
}

bool NroControleAtual(bool pbPodeDowngrade, int pnRequerido, int pnLocal) {
  // With a downgrade allowed only equality counts: required 5 with local 7 is not current. Without
  // it, 7 against 5 is current and 4 against 5 is not.
  return pbPodeDowngrade ? pnRequerido == pnLocal : pnLocal >= pnRequerido;
}

bool ComputadorConfere(bool pbUsaNomeComputador, std::string_view psEsteComputador,
                       std::string_view psComputadorRegistrado) {
  // When computer names do not count, the recorded name is not compared at all.
  return !pbUsaNomeComputador || IguaisAscii(psEsteComputador, psComputadorRegistrado);
}

std::string NomeArquivoDoCaminho(std::string_view psCaminho) {
  // Both separators count wherever they occur: "C:\app/bin\x.exe" gives "x.exe". A path without a
  // separator comes back whole, and a trailing separator gives an empty name.
  auto barra = psCaminho.find_last_of("/\\");
  return std::string(barra == std::string_view::npos ? psCaminho : psCaminho.substr(barra + 1));
}

// The AddCampo order fixes the positions that kCdSistema, kNmObjeto, kNuControle and
// kCdTipoOperacao rely on.
TvqUpdDadosHistorico::TvqUpdDadosHistorico() {
  for (const char* campo : {"cdSistema", "nmComputador", "nmObjeto", "nuControle", "cdTipoOperacao", "lcArquivo",
                            "tmArquivo", "dtHrArquivo"})
    AddCampo(campo);
}

void TvqUpdDadosHistorico::AtualizeArqHistorico(const std::string& pcdSistema, const std::string& pnmObjeto,
                                                const std::string& pnuControle, TAcaoUpdate pAcao,
                                                const std::string& pLocalArquivo, TvqUpdLog& pLog) {
  // The object and computer are stored upper-cased with MaiusculasAnsi, and the match below also
  // compares upper-cased names. cdSistema is compared exactly.
  const std::string objeto = MaiusculasAnsi(pnmObjeto);
  const std::string computador = MaiusculasAnsi(NomeComputadorRede());
  const int acao = static_cast<int>(pAcao);
  // This is a linear scan from the first record. A record with the same system and name but a
  // non-integer cdTipoOperacao raises from InteiroDoTexto, and then nothing is recorded.
  First();
  while (!Eof()) {
    if (GetFieldValue("cdSistema") == pcdSistema && MaiusculasAnsi(GetFieldValue("nmObjeto")) == objeto &&
        InteiroDoTexto(GetFieldValue("cdTipoOperacao"), Origem("cdTipoOperacao", GetFieldValue("nmObjeto"))) ==
            acao) {
      // Only the first matching record is removed; any later duplicates stay.
      Delete();
      break;
    }
    Next();
  }
  std::string tamanho, dataHora;
  // Other actions store empty size and time texts.
  if (EhAtualizacao(acao)) PegueTamanhoDataArquivo(pLocalArquivo, tamanho, dataHora);
  pLog.AddSubLog("Arquivo: " + pLocalArquivo + " - Tamanho: " + tamanho + " - Data e hora: " + dataHora);
  // The action is stored as its decimal number, the form that ReconstruaIndice parses back.
  Insert();
  SetFieldValue("cdSistema", pcdSistema);
  SetFieldValue("nmComputador", computador);
  SetFieldValue("nmObjeto", objeto);
  SetFieldValue("nuControle", pnuControle);
  SetFieldValue("cdTipoOperacao", std::to_string(acao));
  SetFieldValue("lcArquivo", pLocalArquivo);
  SetFieldValue("tmArquivo", tamanho);
  SetFieldValue("dtHrArquivo", dataHora);
  Post();
}

// Every update record whose stored nmObjeto equals the upper-cased file name is refreshed, not
// just the first, and each path rescans all records. The comparison is exact, so it matches the
// upper-cased names that AtualizeArqHistorico stores.
void TvqUpdDadosHistorico::AtualizeListaArquivosPatch(const std::vector<std::string>& pLista, TvqUpdLog& pLog) {
  for (const std::string& caminho : pLista) {
    const std::string nome = MaiusculasAnsi(NomeArquivoDoCaminho(caminho));
    First();
    while (!Eof()) {
      const std::string objeto = GetFieldValue("nmObjeto");
      // The type is parsed only for records whose name matches; a non-integer type there raises
      // through InteiroDoTexto.
      if (objeto == nome &&
          EhAtualizacao(InteiroDoTexto(GetFieldValue("cdTipoOperacao"), Origem("cdTipoOperacao", objeto)))) {
        std::string tamanho, dataHora;
        PegueTamanhoDataArquivo(caminho, tamanho, dataHora);
        pLog.AddSubLog(" - Arquivo: " + caminho + " - Tamanho: " + tamanho + " - Data e hora: " + dataHora);
        Edit();
        SetFieldValue("lcArquivo", caminho);
        SetFieldValue("tmArquivo", tamanho);
        SetFieldValue("dtHrArquivo", dataHora);
        Post();
      }
      Next();
    }
  }
}

// The index maps each key to its record position. The first record with an unparsable nuControle
// or cdTipoOperacao is kept aside with the error text InteiroDoTexto gives, so a lookup can raise
// exactly what a scan from the top would.
void TvqUpdDadosHistorico::ReconstruaIndice() {
  FIndice.clear();
  FnPrimeiroInvalido = -1;
  FsErroInvalido.clear();
  const int total = RecordCount();
  FIndice.reserve(static_cast<std::size_t>(total));
  std::vector<std::string_view> tokens;
  for (int i = 0; i < total; ++i) {
    std::string_view linha = Linha(i);
    tokens.clear();
    std::size_t inicio = 0;
    // Only the first five fields are split out; the rest of the line is not read here.
    while (tokens.size() <= kCdTipoOperacao) {
      std::size_t pos = linha.find(Separador(), inicio);
      tokens.push_back(linha.substr(inicio, pos == std::string_view::npos ? std::string_view::npos : pos - inicio));
      if (pos == std::string_view::npos) break;
      inicio = pos + 1;
    }
    // A line with fewer than five fields is padded with empty views, so the positions read below
    // stay in range.
    tokens.resize(kCdTipoOperacao + 1);
    const std::string_view objeto = Aparado(tokens[kNmObjeto]);
    const std::string_view controle = Aparado(tokens[kNuControle]);
    const std::string_view tipo = Aparado(tokens[kCdTipoOperacao]);
    int numero = 0, acao = 0;
    const bool controleOk = TextoParaInt32(controle, numero);
    const bool tipoOk = TextoParaInt32(tipo, acao);
    // Only the first such record is remembered, since no lookup can reach a later one without
    // passing it.
    if ((!controleOk || !tipoOk) && FnPrimeiroInvalido < 0) {
      FnPrimeiroInvalido = i;
      try {
        // The conversions are repeated only to take their message. nuControle is tried first, so
        // when both fields are bad its error is the one kept.
        InteiroDoTexto(controle, Origem("nuControle", objeto));
        InteiroDoTexto(tipo, Origem("cdTipoOperacao", objeto));
      } catch (const EConvertError& e) {
        FsErroInvalido = e.what();
      }
    }
    // A record with a bad nuControle but a parsable type still enters the index. One whose type
    // does not parse cannot be keyed.
    if (tipoOk) {
      MonteChave(FsChaveBusca, Aparado(tokens[kCdSistema]), objeto, acao);
      // emplace keeps the first position for a repeated key, so the index answers with the
      // earliest record, as a scan from the top would.
      FIndice.emplace(FsChaveBusca, i);
    }
  }
  // Recording the change counter lets later lookups reuse the index until the records change.
  FnModificacoesIndice = Modificacoes();
}

int TvqUpdDadosHistorico::LocalizeObjeto(std::string_view pcdSistema, std::string_view pnmObjeto, int pnAcao) {
  // The member starts at ~0ull, so the first lookup builds the index, and any later change to the
  // records rebuilds it.
  if (FnModificacoesIndice != Modificacoes()) ReconstruaIndice();
  MonteChave(FsChaveBusca, pcdSistema, pnmObjeto, pnAcao);
  auto achado = FIndice.find(FsChaveBusca);
  // Without a match every record counts as examined, hence RecordCount as the limit.
  const int indice = achado == FIndice.end() ? RecordCount() : achado->second;
  // With the first invalid record at 3, a match at 5 or no match raises with the cursor on record
  // 3. A match at 2 returns 2.
  if (FnPrimeiroInvalido >= 0 && FnPrimeiroInvalido <= indice) {
    MoveTo(FnPrimeiroInvalido);
    throw EConvertError(FsErroInvalido);
  }
  if (achado == FIndice.end()) {
    // The cursor is left one past the last record.
    MoveTo(RecordCount());
    return -1;
  }
  MoveTo(indice);
  return indice;
}

// Each line is split fully here, unlike in the index build. The checks run in order: field count,
// then control characters (a tab is allowed), then the two numbers.
std::vector<std::string> TvqUpdDadosHistorico::DescarteRegistrosIlegiveis() {
  constexpr std::size_t kCampos = 8;
  std::vector<std::string> descartados;
  std::vector<int> ilegiveis;
  std::vector<std::string_view> tokens;
  for (int i = 0; i < RecordCount(); ++i) {
    const std::string_view linha = Linha(i);
    tokens.clear();
    std::size_t inicio = 0;
    while (true) {
      const std::size_t pos = linha.find(Separador(), inicio);
      tokens.push_back(linha.substr(inicio, pos == std::string_view::npos ? std::string_view::npos : pos - inicio));
      if (pos == std::string_view::npos) break;
      inicio = pos + 1;
    }
    std::string defeito;
    int numero = 0;
    if (tokens.size() < kCampos) {
      defeito = "tem " + std::to_string(tokens.size()) + " dos " + std::to_string(kCampos) + " campos";
    } else if (std::any_of(linha.begin(), linha.end(), [](char c) {
                 return static_cast<unsigned char>(c) < 0x20 && c != '\t';
               })) {
      defeito = "contém um caractere de controle";
    } else {
      // The loop stops at the first field that is not an integer, so one fault per record is
      // reported, nuControle before cdTipoOperacao.
      for (std::size_t campo : {kNuControle, kCdTipoOperacao}) {
        const std::string valor = Apare(tokens[campo]);
        if (TextoParaInt32(valor, numero)) continue;
        try {
          const char* nome = campo == kNuControle ? "nuControle" : "cdTipoOperacao";
          InteiroDoTexto(valor, Origem(nome, Apare(tokens[kNmObjeto])));
        } catch (const EConvertError& e) {
          defeito = e.what();
        }
        break;
      }
    }
    if (defeito.empty()) continue;
    ilegiveis.push_back(i);
    // Records are numbered from 1 in the message: the first record is "Registro 1".
    descartados.push_back("Registro " + std::to_string(i + 1) + " do histórico (HST) ilegível, descartado: " +
                          defeito);
  }
  // From the last, so that the earlier positions stay valid.
  for (auto i = ilegiveis.rbegin(); i != ilegiveis.rend(); ++i) {
    MoveTo(*i);
    Delete();
  }
  // After a deletion the cursor goes back to the first record; when nothing was removed it stays
  // where it was.
  if (!ilegiveis.empty()) First();
  return descartados;
}

void TvqUpdDadosHistorico::GraveTamanhoDataHora(std::string_view psTamanho, std::string_view psDataHora) {
  // The key fields of the record stay as they are, so the index stays valid.
  const bool indiceValido = FnModificacoesIndice == Modificacoes();
  Edit();
  SetFieldValue("tmArquivo", psTamanho);
  SetFieldValue("dtHrArquivo", psDataHora);
  Post();
  // Post moves the change counter. It is taken again only when the index was current before, so a
  // stale index is never marked as current.
  if (indiceValido) FnModificacoesIndice = Modificacoes();
}

}  // namespace vq
