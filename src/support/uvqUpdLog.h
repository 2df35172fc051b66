// The in-memory run log: timestamped lines, saved newest-run-first to a file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vq {

enum class Codificacao;

class TvqUpdLog {
 public:
  TvqUpdLog() = default;

  int Count() const { return static_cast<int>(FoLog.size()); }
  const std::string& Value(int pIndex) const { return FoLog.at(static_cast<std::size_t>(pIndex)); }
  // All items, each followed by CR LF.
  std::string Text() const;
  const std::vector<std::string>& Linhas() const { return FoLog; }

  void AddLog(std::string_view pTexto);
  void AddSubLog(std::string_view pTexto);   // " - " before the text
  void AddSubLog2(std::string_view pTexto);  // " # " before the text
  void AddLogErro(std::string_view pTexto);  // " - Erro: " before the text
  void AddLogWithNoDateTime(std::string psTexto);
  // As AddLog with psPrefixo between the timestamp and the text.
  void AddLogComPrefixo(std::string_view psPrefixo, std::string_view pTexto);
  // Each line of the text appended unchanged, without timestamp.
  void Include(std::string_view pLog);

  // Puts the lines on top of the file (older runs below, after a divider when
  // asked), then empties the log. The lines take the file's encoding (its
  // byte-order mark; ANSI without one or for a new file) and the older runs
  // are copied as they are, never decoded. With pnTamanhoMaximo (bytes, 0: no
  // bound) the oldest runs are dropped whole until the file fits; the new run
  // is always kept whole, even alone over the bound. On a read or write
  // failure the exception (plat::ErroArquivo) propagates and the log keeps its
  // lines. The file is replaced through a temporary file, never half-written.
  // Processes that save to the same file take turns through the lock file
  // psnmArq + ".lock", so no run's lines are lost; a lock not had within
  // kEsperaTravaMs fails.
  void SalveLog(std::string_view psnmArq, bool pbIncluirDivisoria, std::uint64_t pnTamanhoMaximo = 0);
  static constexpr int kEsperaTravaMs = 30000;

  // "DD/MM/YYYY HH:MM:SS" with the workstation's separators, local time.
  static std::string CarimboDataHora();

 private:
  // The run's lines in the file's encoding, CR LF after each.
  std::string CodifiqueLinhas(Codificacao pCodificacao) const;

  std::vector<std::string> FoLog;
  std::int64_t FnSegundoCarimbo = -1;  // the second FsCarimbo was made for
  std::string FsCarimbo;
};

}  // namespace vq
