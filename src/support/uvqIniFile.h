// An INI file with the rules of Windows private-profile files: read afresh on
// every call, names compared without regard to case, first match wins, and
// writes that keep the rest of the file as it was.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vq {

namespace detail {
struct CacheIni;
}

// Guarantees:
// - The file is parsed once and the result reused while the file stays as it
//   was (same file, size and modification time; a file changed less than a
//   second before it was read is read again, since a second change could keep
//   its time), so changes made by other programs between two calls are seen.
//   A missing or unreadable file reads as empty: every key gives its default.
// - A file larger than kTamanhoMaximo is refused: reads and writes throw
//   plat::ErroArquivo naming the file and the limit.
// - A byte-order mark (UTF-8, UTF-16 LE/BE) is honoured; without one the file is
//   Windows-1252. Lines end in CR, LF or CR LF.
// - Section and key names are compared without regard to case, blanks around
//   them ignored; values come back trimmed, with one pair of surrounding double
//   quotes removed. The first matching section and, inside it, the first
//   matching key win; keys of later sections with the same name are not seen.
// - Writes change only the lines concerned and keep the file's encoding and
//   line-end style; the file is written whole through a temporary file and a
//   rename, so it is never left half-written. A missing file is created
//   (Windows-1252, CR LF). A write that would leave the file's bytes as they
//   are (a key that already reads back as the value written, a section put
//   back as it was) does not touch the file. A read-only file is never
//   changed: a write throws plat::ErroArquivo, even one that would change
//   nothing. So does a file that exists but cannot be read, rather than
//   being replaced by the one key written.
// Not guaranteed: coordination with other writers of the same file.
class TIniFile {
 public:
  static constexpr std::uint64_t kTamanhoMaximo = 1u << 20;

  explicit TIniFile(std::string psCaminho);

  const std::string& FileName() const { return FsCaminho; }

  std::string ReadString(std::string_view psSecao, std::string_view psChave,
                         std::string_view psPadrao) const;
  // Names and values of the first matching section, in file order (values as
  // ReadString gives them); empty when there is no such section.
  std::vector<std::pair<std::string, std::string>> ReadSectionValues(std::string_view psSecao) const;
  // Key names of the first matching section, in file order.
  std::vector<std::string> ReadSection(std::string_view psSecao) const;

  // Replaces the value of the first matching key in place, or adds the key at
  // the end of the first matching section, or adds the section at the end of
  // the file. Names and values holding a line break, and key names holding
  // "=" or starting with "[" or ";", and section names holding "]", are
  // refused (std::invalid_argument): the file would read back differently.
  void WriteString(std::string_view psSecao, std::string_view psChave, std::string_view psValor);
  // The same as one WriteString per pair, in order, with a single write of the
  // file: all pairs are written or none.
  void WriteStrings(std::string_view psSecao, const std::vector<std::pair<std::string, std::string>>& pares);
  // Removes every section of that name with all its lines; a file without
  // such a section is left alone (a missing one is not created).
  void EraseSection(std::string_view psSecao);
  // EraseSection followed by WriteStrings, as one change of the file.
  void ReplaceSection(std::string_view psSecao, const std::vector<std::pair<std::string, std::string>>& pares);

 private:
  std::string FsCaminho;
  // The parsed file, shared by copies, which name the same file.
  std::shared_ptr<detail::CacheIni> FCache;
};

}  // namespace vq
