// Text encodings at the edges: inside, every text is UTF-8; files and peers may
// speak the workstation's ANSI code page (Windows-1252) or UTF-16/UTF-8 with a
// byte-order mark.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vq {

enum class Codificacao { Ansi, Utf8, Utf16LE, Utf16BE };

// Windows-1252 bytes to UTF-8. The five bytes the code page leaves undefined
// map to the code points of the same value.
std::string AnsiParaUtf8(std::string_view ansi);
// UTF-8 to Windows-1252; a character outside the code page becomes "?".
std::string Utf8ParaAnsi(std::string_view utf8);
// One code point of Windows-1252 for a UTF-8 text (the byte, or '?').
unsigned char CodigoAnsi(char32_t ponto);

// UTF-16 code units to UTF-8 and back (unpaired surrogates become U+FFFD).
std::string Utf16ParaUtf8(std::u16string_view texto);
std::u16string Utf8ParaUtf16(std::string_view texto);
// The same code units as Utf8ParaUtf16, written as UTF-16LE bytes straight
// into destino, which has room for 2 * texto.size() bytes (never more units
// than bytes). Returns the count of code units written.
std::size_t Utf8ParaUtf16LE(std::string_view texto, unsigned char* destino);

struct TextoDecodificado {
  std::string texto;  // UTF-8, without the byte-order mark
  Codificacao codificacao = Codificacao::Ansi;
};
// Honours a byte-order mark (UTF-8, UTF-16 LE/BE); without one the bytes are ANSI.
TextoDecodificado DecodifiqueTexto(std::string_view bytes);
// The encoding that the first bytes of a file announce by their byte-order
// mark (ANSI without one), and the length of that mark.
Codificacao CodificacaoPelaMarca(std::string_view inicio, std::size_t& tamanhoMarca);
// The bytes of a UTF-8 text in an encoding; the UTF ones get their byte-order mark.
std::string CodifiqueTexto(std::string_view utf8, Codificacao codificacao);

// Lines split at CR, LF or CR LF; a trailing line break adds no empty last line.
std::vector<std::string> DividaLinhas(std::string_view texto);
// Every line followed by CR LF.
std::string JunteLinhasCRLF(const std::vector<std::string>& linhas);

// Reads a text file (byte-order mark honoured, otherwise ANSI) into lines.
// Throws plat::ErroArquivo.
std::vector<std::string> LeiaLinhasArquivo(std::string_view caminho);
// Writes lines, each followed by CR LF, in the ANSI code page without a
// byte-order mark, through a temporary file. The permission bits are `modo`
// when given, otherwise those of an existing file. A link at the name is
// refused unless seguirLinks. Throws plat::ErroArquivo.
void GraveLinhasAnsi(std::string_view caminho, const std::vector<std::string>& linhas,
                     std::optional<unsigned> modo = std::nullopt, bool seguirLinks = false);

// Blanks and control characters (code <= 32) removed at both ends.
std::string Apare(std::string_view texto);
std::string ApareEsquerda(std::string_view texto);
std::string ApareDireita(std::string_view texto);
// Upper-cases by the rules of the Portuguese/Spanish locale (accented letters too).
std::string MaiusculasAnsi(std::string_view texto);
// Only A-Z folded.
std::string MaiusculasAscii(std::string_view texto);
bool IguaisSemCaixa(std::string_view a, std::string_view b);
// Whole-text integer conversion: decimal, or hexadecimal with "$" or "0x" in
// front; false for anything else (the empty text included) or out of range.
bool TextoParaInteiro(std::string_view texto, long long& valor);
bool TextoParaInt32(std::string_view texto, int& valor);

}  // namespace vq
