// The flat-file table: a small in-memory table of text records, one record per
// line, values separated by ";", with a cursor, a record buffer and whole-file
// load and save. Every table file of the system uses it.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/uvqUpdTexto.h"

namespace vq {

class TvqUpdDBFlatFile {
 public:
  // A table text or file larger than this is refused with a clear error.
  static constexpr std::size_t kMaximoRegistros = 1'000'000;
  static constexpr std::size_t kTamanhoMaximoBytes = 256u * 1024u * 1024u;

  TvqUpdDBFlatFile();
  virtual ~TvqUpdDBFlatFile() = default;
  TvqUpdDBFlatFile(const TvqUpdDBFlatFile&) = delete;
  TvqUpdDBFlatFile& operator=(const TvqUpdDBFlatFile&) = delete;

  char Separador() const { return FSeparador; }
  void Separador(char pSeparador) { FSeparador = pSeparador; }
  const std::string& vqNmDefaultArquivo() const { return FNmDefaultArquivo; }
  void vqNmDefaultArquivo(std::string psNome) { FNmDefaultArquivo = std::move(psNome); }

  // False when no such file exists (the table is then left as it was). A file
  // with a byte-order mark (UTF-8, UTF-16) is written back the same way; any
  // other file is read and written in the ANSI code page. Read errors raise
  // plat::ErroArquivo.
  virtual bool LoadFromFile(const std::string& pnmArquivo);
  // Replaces the file through a temporary file beside it, so a failed write
  // leaves the old file whole. Raises plat::ErroArquivo.
  virtual void SaveToFile(const std::string& pnmArquivo);
  // Permission bits of the saved file (a table that carries secrets gets
  // those of the file they come from); empty: those of an existing file.
  void ModoArquivo(std::optional<unsigned> pModo) { FModoArquivo = pModo; }
  bool LoadFromDir(std::string_view pDir);
  void SaveToDir(std::string_view pDir);

  // The whole table as text, every record followed by CR LF; moves to the
  // first record when there is one.
  std::string Data();
  // Replaces the whole table by a text: counts its fields, lets the
  // field-definition handler define them, takes its lines as records. The
  // cursor and the record buffer stay.
  void Data(std::string_view psTexto);

  bool IsEmpty() const { return FListArquivo.empty(); }
  int RecNo() const { return FLinhaAtual; }
  int RecordCount() const { return static_cast<int>(FListArquivo.size()); }
  // Before the first / after the last record; both on an empty table.
  bool Bof() const { return FLinhaAtual < 0 || IsEmpty(); }
  bool Eof() const { return FLinhaAtual >= RecordCount() || IsEmpty(); }

  // Positions -1 to RecordCount are allowed on a table with records.
  virtual bool MoveTo(int pIndex);
  bool MoveBy(int pIndex) { return MoveTo(FLinhaAtual + pIndex); }
  void First() { MoveTo(0); }
  void Last() { MoveTo(RecordCount() - 1); }
  void Next();
  void Prior();

  virtual void Insert();  // an empty record at the end, cursor on it
  virtual void Edit();
  virtual void Post();    // the record buffer becomes the current line
  virtual void Delete();  // removes the current record, then Prior
  virtual void Empty();   // no records, cursor -1; fields and buffer stay

  void AddCampo(std::string_view pnmCampo);
  std::string GetFieldValue(std::string_view pnmCampo) const;
  void SetFieldValue(std::string_view pnmCampo, std::string_view pValor);
  bool FieldExists(std::string_view pnmCampo) const;
  bool TestarFieldIsNull(std::string_view psnmCampo) const { return GetFieldValue(psnmCampo).empty(); }
  // Straight from / into the current record's line; the buffer is not touched.
  std::string GetFieldValueOnIndex(int pIndex) const;
  void SetFieldValueOnIndex(std::string_view pValue, int pIndex);

  // Position of a field in the record buffer, -1 when it is not defined. A
  // caller that reads the same fields of many records resolves them once and
  // then reads by position; positions hold until the fields are defined anew
  // (a load or a text assignment of a table with a field-definition handler).
  int PosicaoCampo(std::string_view pnmCampo) const;
  // The buffered value at a position, as GetFieldValue gives it (the buffer
  // only ever holds cleaned values).
  const std::string& ValorCampo(int pnPosicao) const { return FlsValores[static_cast<std::size_t>(pnPosicao)]; }

  // First record whose field equals the value, ignoring case; the cursor stays
  // there, or after the last record when none matched.
  bool Locate(std::string_view psCampo, std::string_view psValor);
  bool Locate(std::string_view psCampo1, std::string_view psCampo2, std::string_view psValor1,
              std::string_view psValor2);

  const std::string& GetLastFileNameUsed() const { return FLastFileNameUsed; }

  // Number of fields of the text last loaded or assigned: 1 + the number of
  // ";" in its first line; 0 for a text without lines.
  int CamposDisponiveis() const { return FnCamposDisponiveis; }
  const std::vector<std::string>& Campos() const { return FlsCampos; }
  Codificacao CodificacaoArquivo() const { return FCodificacao; }
  // Grows with every change of the records; lets owners keep derived indexes.
  unsigned long long Modificacoes() const { return FnModificacoes; }
  // The line of a record as stored.
  const std::string& Linha(int pIndex) const { return FListArquivo.at(static_cast<std::size_t>(pIndex)); }

  static int ContagemCampos(std::string_view psTexto);

 protected:
  // Separators and line breaks deleted, then characters with code 32 or below
  // trimmed at both ends.
  virtual std::string LimparValor(std::string_view pValor) const;
  virtual void AcrescentarValor(std::string_view pValor);
  virtual std::string NormalizarNomeCampo(std::string_view pnmCampo) const;
  virtual void ValidarValores() const;
  virtual int IndiceCampo(std::string_view pnmCampo) const;

  // Field-definition handler, called with the table after its fields were
  // cleared, on every load and text assignment.
  std::function<void(TvqUpdDBFlatFile&)> FOnDefinirCampos;
  int FnCamposDisponiveis = 0;

 private:
  void DefinaCampos(int pnContagem);
  void SubstituaRegistros(std::vector<std::string> pLinhas);
  void ConfiraPosicao(int pIndex) const;

  char FSeparador = ';';
  std::vector<std::string> FListArquivo;
  int FLinhaAtual = -1;
  std::string FLinhaAlteracao;
  std::size_t FnTokensAlteracao = 0;
  std::vector<std::string> FlsCampos;
  std::vector<std::string> FlsValores;
  // Upper-cased field name -> position; the first field of a name wins.
  std::unordered_map<std::string, int> FIndiceCampos;
  std::string FNmDefaultArquivo = "nm_default.xxx";
  std::string FLastFileNameUsed;
  std::mutex FSessaoCriticaArquivo;
  Codificacao FCodificacao = Codificacao::Ansi;
  unsigned long long FnModificacoes = 0;
  std::optional<unsigned> FModoArquivo;
};

}  // namespace vq
