// The flat-file table.
#include "verification/uvqUpdDBFlatFile.h"

#include <stdexcept>

#include "platform/platform.h"
#include "support/uvqUpdException.h"
#include "support/uvqUpdTranslator.h"
#include "support/uvqUpdUtil.h"
#include "transfer/uvqUpdFileUtil.h"

namespace vq {

namespace {

// The tokens of a line; a line with n separators has n+1 tokens.
std::vector<std::string_view> Tokens(std::string_view linha, char separador) {
  std::vector<std::string_view> tokens;
  std::size_t inicio = 0;
  while (true) {
    std::size_t pos = linha.find(separador, inicio);
    if (pos == std::string_view::npos) {
      tokens.push_back(linha.substr(inicio));
      return tokens;
    }
    tokens.push_back(linha.substr(inicio, pos - inicio));
    inicio = pos + 1;
  }
}

// Characters with code 32 or below removed at both ends, without copying.
std::string_view Aparado(std::string_view texto) {
  while (!texto.empty() && static_cast<unsigned char>(texto.front()) <= 32) texto.remove_prefix(1);
  while (!texto.empty() && static_cast<unsigned char>(texto.back()) <= 32) texto.remove_suffix(1);
  return texto;
}

bool EhAscii(std::string_view texto) {
  for (char c : texto)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// An ASCII name upper-cased (field names are short: no allocation).
std::string MaiusculoAscii(std::string_view nome) {
  std::string r(nome);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return r;
}

void ConfiraTamanho(std::size_t pnRegistros) {
  if (pnRegistros > TvqUpdDBFlatFile::kMaximoRegistros)
    throw Excecao("The table has " + std::to_string(pnRegistros) + " records; at most " +
                  std::to_string(TvqUpdDBFlatFile::kMaximoRegistros) + " are accepted.");
}

}  // namespace

// Starts with no records, the cursor at -1, the edit scratch cleared and the change counter at 1.
TvqUpdDBFlatFile::TvqUpdDBFlatFile() { Empty(); }

// Only the first line is counted, whatever follows it: "a;b;c\r\nx" gives 3 and "x\r\na;b" gives
// 1.
int TvqUpdDBFlatFile::ContagemCampos(std::string_view psTexto) {
  if (psTexto.empty()) return 0;
  std::string_view primeira = psTexto.substr(0, psTexto.find_first_of("\r\n"));
  int contagem = 1;
  for (char c : primeira)
    if (c == ';') ++contagem;
  return contagem;
}

// Without a field-definition handler only the count changes, and the existing names, positions and
// buffer stay. With one, all three are cleared first, so the handler's AddCampo calls number the
// fields from 0 again and any position got earlier from PosicaoCampo no longer holds.
void TvqUpdDBFlatFile::DefinaCampos(int pnContagem) {
  FnCamposDisponiveis = pnContagem;
  if (FOnDefinirCampos) {
    FlsCampos.clear();
    FlsValores.clear();
    FIndiceCampos.clear();
    FOnDefinirCampos(*this);
  }
}

void TvqUpdDBFlatFile::SubstituaRegistros(std::vector<std::string> pLinhas) {
  FListArquivo = std::move(pLinhas);
  ++FnModificacoes;
}

// The file's size is checked before anything is read, and its line count before the records are
// replaced, so a refused or unreadable file leaves the records and the encoding as they were.
bool TvqUpdDBFlatFile::LoadFromFile(const std::string& pnmArquivo) {
  std::lock_guard trava(FSessaoCriticaArquivo);
  FLastFileNameUsed = pnmArquivo;
  auto info = plat::Examine(pnmArquivo);
  if (!info || !info->regular) return false;
  if (info->tamanho > kTamanhoMaximoBytes)
    throw Excecao("The file \"" + pnmArquivo + "\" has " + std::to_string(info->tamanho) +
                  " bytes; a table of at most " + std::to_string(kTamanhoMaximoBytes) + " bytes is accepted.");
  TextoDecodificado texto = DecodifiqueTexto(plat::LeiaArquivo(pnmArquivo));
  std::vector<std::string> linhas = DividaLinhas(texto.texto);
  ConfiraTamanho(linhas.size());
  FCodificacao = texto.codificacao;
  SubstituaRegistros(std::move(linhas));
  // Here the handler runs after the new records are in place, and the field count comes from the
  // first record.
  DefinaCampos(IsEmpty() ? 0 : ContagemCampos(FListArquivo.front()));
  // Fills the record buffer from the first record, so values can be read straight after a load.
  if (!IsEmpty()) MoveTo(0);
  return true;
}

// The table is written in the encoding it was loaded with, or ANSI when it was never loaded.
void TvqUpdDBFlatFile::SaveToFile(const std::string& pnmArquivo) {
  std::lock_guard trava(FSessaoCriticaArquivo);
  FLastFileNameUsed = pnmArquivo;
  RetireReadOnly(pnmArquivo);
  plat::EscrevaArquivoInteiro(pnmArquivo, CodifiqueTexto(JunteLinhasCRLF(FListArquivo), FCodificacao), FModoArquivo);
}

bool TvqUpdDBFlatFile::LoadFromDir(std::string_view pDir) {
  return LoadFromFile(NormalizeDiretorio(pDir) + FNmDefaultArquivo);
}

void TvqUpdDBFlatFile::SaveToDir(std::string_view pDir) { SaveToFile(NormalizeDiretorio(pDir) + FNmDefaultArquivo); }

// Calling it also moves the cursor and refills the buffer as a side effect.
std::string TvqUpdDBFlatFile::Data() {
  std::string texto = JunteLinhasCRLF(FListArquivo);
  if (!IsEmpty()) MoveTo(0);
  return texto;
}

void TvqUpdDBFlatFile::Data(std::string_view psTexto) {
  if (psTexto.size() > kTamanhoMaximoBytes)
    throw Excecao("The table text has " + std::to_string(psTexto.size()) + " bytes; at most " +
                  std::to_string(kTamanhoMaximoBytes) + " are accepted.");
  std::vector<std::string> linhas = DividaLinhas(psTexto);
  ConfiraTamanho(linhas.size());
  // The count is taken from the raw text and the handler runs before the records are swapped, so
  // the handler still sees the old records.
  DefinaCampos(ContagemCampos(psTexto));
  SubstituaRegistros(std::move(linhas));
}

// ValidarValores runs first, so a buffer shorter than the field list throws before the cursor
// moves. Positions -1 and RecordCount are Bof and Eof and leave every buffered value empty.
bool TvqUpdDBFlatFile::MoveTo(int pIndex) {
  ValidarValores();
  if (IsEmpty() || pIndex < -1 || pIndex > RecordCount()) return false;
  FLinhaAtual = pIndex;
  if (Bof() || Eof()) {
    for (auto& v : FlsValores) v.clear();
    return true;
  }
  // One pass over the line fills every field, in place.
  std::string_view resto = FListArquivo[static_cast<std::size_t>(FLinhaAtual)];
  bool acabou = false;
  for (std::size_t k = 0; k < FlsCampos.size(); ++k) {
    if (acabou) {
      FlsValores[k].clear();
      continue;
    }
    const std::size_t pos = resto.find(FSeparador);
    FlsValores[k].assign(Aparado(resto.substr(0, pos)));
    if (pos == std::string_view::npos)
      acabou = true;
    else
      resto.remove_prefix(pos + 1);
  }
  return true;
}

// From the last record this goes to RecordCount, which is Eof; at Eof it does nothing.
void TvqUpdDBFlatFile::Next() {
  if (!Eof()) MoveTo(FLinhaAtual + 1);
}

void TvqUpdDBFlatFile::Prior() {
  if (!Bof()) MoveTo(FLinhaAtual - 1);
}

// Bof and Eof positions fail here, so Post and Delete throw std::out_of_range rather than touch a
// line.
void TvqUpdDBFlatFile::ConfiraPosicao(int pIndex) const {
  if (pIndex < 0 || pIndex >= RecordCount())
    throw std::out_of_range("List index out of bounds (" + std::to_string(pIndex) + ")");
}

// Last then splits the new empty line, so every buffered value becomes "".
void TvqUpdDBFlatFile::Insert() {
  FListArquivo.emplace_back();
  ++FnModificacoes;
  Last();
}

void TvqUpdDBFlatFile::Edit() {
  FLinhaAlteracao.clear();
  FnTokensAlteracao = 0;
}

void TvqUpdDBFlatFile::Post() {
  ValidarValores();
  // The line is rebuilt from the buffer every time, so a Post that failed
  // earlier leaves nothing behind for the next one.
  Edit();
  for (std::size_t k = 0; k < FlsCampos.size(); ++k) AcrescentarValor(FlsValores[k]);
  // The bounds check comes after the line is built, so a Post at Bof or Eof throws and leaves the
  // records unchanged.
  ConfiraPosicao(FLinhaAtual);
  FListArquivo[static_cast<std::size_t>(FLinhaAtual)] = std::move(FLinhaAlteracao);
  ++FnModificacoes;
  // Clears the scratch line left empty by the move, ready for the next Post.
  Edit();
}

// After the erase, Prior moves to the record before the deleted one, or to -1 when record 0 went
// and records remain. On a table left empty, Prior does nothing and the cursor stays where it was.
void TvqUpdDBFlatFile::Delete() {
  ConfiraPosicao(FLinhaAtual);
  FListArquivo.erase(FListArquivo.begin() + FLinhaAtual);
  ++FnModificacoes;
  Prior();
}

void TvqUpdDBFlatFile::Empty() {
  FListArquivo.clear();
  ++FnModificacoes;
  FLinhaAtual = -1;
  Edit();
}

// emplace keeps an existing entry, so a repeated name still resolves to its first position.
void TvqUpdDBFlatFile::AddCampo(std::string_view pnmCampo) {
  FlsCampos.push_back(NormalizarNomeCampo(pnmCampo));
  FlsValores.emplace_back();
  FIndiceCampos.emplace(FlsCampos.back(), static_cast<int>(FlsCampos.size() - 1));
}

int TvqUpdDBFlatFile::PosicaoCampo(std::string_view pnmCampo) const {
  // Field names are ASCII in practice: upper-cased without the locale's rules.
  const auto achado = FIndiceCampos.find(EhAscii(pnmCampo) ? MaiusculoAscii(pnmCampo) : NormalizarNomeCampo(pnmCampo));
  return achado == FIndiceCampos.end() ? -1 : achado->second;
}

std::string TvqUpdDBFlatFile::GetFieldValue(std::string_view pnmCampo) const {
  // An unknown field throws through IndiceCampo rather than giving "".
  return LimparValor(FlsValores[static_cast<std::size_t>(IndiceCampo(pnmCampo))]);
}

void TvqUpdDBFlatFile::SetFieldValue(std::string_view pnmCampo, std::string_view pValor) {
  FlsValores[static_cast<std::size_t>(IndiceCampo(pnmCampo))] = LimparValor(pValor);
}

bool TvqUpdDBFlatFile::FieldExists(std::string_view pnmCampo) const { return PosicaoCampo(pnmCampo) >= 0; }

std::string TvqUpdDBFlatFile::GetFieldValueOnIndex(int pIndex) const {
  if (Bof() || Eof() || pIndex < 0) return {};
  // The line is split again on every call, with no cached tokens; an index past the last token
  // gives "".
  std::vector<std::string_view> tokens = Tokens(FListArquivo[static_cast<std::size_t>(FLinhaAtual)], FSeparador);
  return static_cast<std::size_t>(pIndex) < tokens.size()
             ? std::string(Aparado(tokens[static_cast<std::size_t>(pIndex)]))
             : std::string();
}

// Only the addressed token is cleaned and replaced; the others are copied back exactly as stored,
// untrimmed. An index past the last token changes nothing and does not count as a modification.
void TvqUpdDBFlatFile::SetFieldValueOnIndex(std::string_view pValue, int pIndex) {
  if (Bof() || Eof() || pIndex < 0) return;
  std::string& linha = FListArquivo[static_cast<std::size_t>(FLinhaAtual)];
  std::vector<std::string_view> tokens = Tokens(linha, FSeparador);
  if (static_cast<std::size_t>(pIndex) >= tokens.size()) return;
  const std::string valor = LimparValor(pValue);
  std::string nova;
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    if (k > 0) nova += FSeparador;
    nova += k == static_cast<std::size_t>(pIndex) ? std::string_view(valor) : tokens[k];
  }
  linha = std::move(nova);
  ++FnModificacoes;
}

// Every Next refills the buffer from the next line, so the search costs one full parse per record.
// After a match, the buffer holds the matching record.
bool TvqUpdDBFlatFile::Locate(std::string_view psCampo, std::string_view psValor) {
  if (IsEmpty()) return false;
  const std::string valor = MaiusculasAnsi(psValor);
  First();
  while (!Eof()) {
    if (MaiusculasAnsi(GetFieldValue(psCampo)) == valor) return true;
    Next();
  }
  return false;
}

bool TvqUpdDBFlatFile::Locate(std::string_view psCampo1, std::string_view psCampo2, std::string_view psValor1,
                              std::string_view psValor2) {
  if (IsEmpty()) return false;
  const std::string valor1 = MaiusculasAnsi(psValor1);
  const std::string valor2 = MaiusculasAnsi(psValor2);
  First();
  while (!Eof()) {
    if (MaiusculasAnsi(GetFieldValue(psCampo1)) == valor1 && MaiusculasAnsi(GetFieldValue(psCampo2)) == valor2)
      return true;
    Next();
  }
  return false;
}

std::string TvqUpdDBFlatFile::LimparValor(std::string_view pValor) const {
  // A line break inside a value would split its record in two when the file
  // is read again, so line breaks go the same way as separators.
  const char proibidos[] = {FSeparador, '\r', '\n', '\0'};
  // With no separator or line break present, only the trim is needed. Otherwise "a;b\r\n" becomes
  // "ab".
  if (pValor.find_first_of(proibidos) == std::string_view::npos) return std::string(Aparado(pValor));
  std::string semSeparador;
  semSeparador.reserve(pValor.size());
  for (char c : pValor)
    if (c != FSeparador && c != '\r' && c != '\n') semSeparador += c;
  return std::string(Aparado(semSeparador));
}

void TvqUpdDBFlatFile::AcrescentarValor(std::string_view pValor) {
  // Every token except the first is preceded by a separator, which is why Edit must reset the
  // token count before each rebuild.
  if (FnTokensAlteracao > 0) FLinhaAlteracao += FSeparador;
  FLinhaAlteracao += LimparValor(pValor);
  ++FnTokensAlteracao;
}

std::string TvqUpdDBFlatFile::NormalizarNomeCampo(std::string_view pnmCampo) const {
  return MaiusculasAnsi(pnmCampo);
}

void TvqUpdDBFlatFile::ValidarValores() const {
  if (FlsValores.size() < FlsCampos.size())
    throw Excecao(Mensagem(1, {static_cast<int>(FlsCampos.size()), static_cast<int>(FlsValores.size())}));
}

int TvqUpdDBFlatFile::IndiceCampo(std::string_view pnmCampo) const {
  const int posicao = PosicaoCampo(pnmCampo);
  if (posicao >= 0) return posicao;
  // The message is in Portuguese, unlike the other errors here.
  throw Excecao("O campo \"" + std::string(pnmCampo) + "\" não existe.");
}

}  // namespace vq
