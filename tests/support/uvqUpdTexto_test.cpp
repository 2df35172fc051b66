// Tests of the text encodings, line splitting and conversions.
#include "support/uvqUpdTexto.h"

#include "vqtest.h"

namespace {

using namespace vq;

// Every byte except zero goes to UTF-8 and back unchanged, so the code page gives each of the 255
// bytes its own character. 0x81 becomes U+0081, the code point of the same value, while 0x80
// becomes U+20AC.
TEST(Texto, AnsiRoundTripOfEveryByte) {
  std::string todos;
  for (int b = 1; b < 256; ++b) todos += static_cast<char>(b);
  EXPECT_EQ(Utf8ParaAnsi(AnsiParaUtf8(todos)), todos);
  EXPECT_EQ(AnsiParaUtf8("\x80\x81\xE9"), "\u20AC\u0081\u00E9");
  EXPECT_EQ(Utf8ParaAnsi("a\u4E2Db"), "a?b");  // outside the code page
}

// ASCII runs are copied as blocks: one character outside ASCII nowhere, at the
// start, in the middle or at the end of texts around the 8-byte steps.
TEST(Texto, ConversionsAroundAsciiBlockBoundaries) {
  // Each special is one character in three forms: its single ANSI byte, its UTF-8 bytes and its
  // one UTF-16 code unit.
  struct Especial {
    std::string ansi, utf8;
    char16_t utf16;
  } especiais[] = {
      {"\xE9", "\xC3\xA9", u'\u00E9'}, {"\x80", "\xE2\x82\xAC", u'\u20AC'}, {"\x9F", "\xC5\xB8", u'\u0178'}};
  // Nenhum keeps the text pure ASCII; Inicio, Meio and Fim put the special at position 0, n / 2 or
  // n.
  enum Onde { Nenhum, Inicio, Meio, Fim };
  // The lengths sit just under, on and just over multiples of 8, so the special lands before, at
  // or after a block edge. For example, n = 17 with Meio puts it at 8, right after the first full
  // block.
  for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 24u, 33u})
    for (Onde onde : {Nenhum, Inicio, Meio, Fim})
      for (const Especial& e : especiais) {
        std::string ascii;
        // The character values cycle through the 94 printable ASCII characters from '!' to '~'.
        for (std::size_t i = 0; i < n; ++i) ascii += static_cast<char>('!' + i % 94);
        std::string ansi = ascii, utf8 = ascii;
        // Widening each ASCII byte gives its UTF-16 unit, because ASCII code points equal their
        // byte values.
        std::u16string utf16(ascii.begin(), ascii.end());
        if (onde != Nenhum) {
          // The position counts ASCII characters. It fits all three forms because everything
          // before it is one unit wide.
          const std::size_t pos = onde == Inicio ? 0 : onde == Meio ? n / 2 : n;
          ansi.insert(pos, e.ansi);
          utf8.insert(pos, e.utf8);
          utf16.insert(utf16.begin() + static_cast<std::ptrdiff_t>(pos), e.utf16);
        }
        // The place shows as the enum's number, 0 to 3.
        SCOPED_TRACE("length " + std::to_string(n) + ", place " + std::to_string(onde) + ", " + e.utf8);
        EXPECT_EQ(AnsiParaUtf8(ansi), utf8);
        EXPECT_EQ(Utf8ParaAnsi(utf8), ansi);
        EXPECT_EQ(Utf8ParaUtf16(utf8), utf16);
      }
  // Bytes that are no UTF-8 right after an ASCII block, and a character
  // outside the code page: each a "?".
  EXPECT_EQ(Utf8ParaAnsi(std::string(9, 'a') + "\x80" + std::string(8, 'b')),
            std::string(9, 'a') + "?" + std::string(8, 'b'));
  // A lead byte with no continuation at the very end of the text.
  EXPECT_EQ(Utf8ParaAnsi(std::string(8, 'a') + "\xC3"), std::string(8, 'a') + "?");
  // A four-byte character gives a single "?", not one for each half of its UTF-16 pair.
  EXPECT_EQ(Utf8ParaAnsi(std::string(15, 'a') + "\xF0\x9F\x98\x80" + "a"), std::string(15, 'a') + "?a");
  // The same character becomes a surrogate pair in UTF-16.
  EXPECT_EQ(Utf8ParaUtf16(std::string(8, 'a') + "\xF0\x9F\x98\x80"), std::u16string(8, u'a') + u"\U0001F600");
}

// Decoding picks the encoding from the leading mark, or Ansi when there is none, and leaves the
// mark out of the text. Encoding with that encoding writes the mark back, so each case returns its
// exact bytes.
TEST(Texto, ByteOrderMarksAreHonouredAndWrittenBack) {
  // The explicit length 8 keeps the zero bytes inside the UTF-16 strings; built from a plain char
  // pointer, they would end at the first zero.
  struct Caso {
    std::string bytes;
    Codificacao cod;
  } casos[] = {
      {"ol\xE1", Codificacao::Ansi},
      {"\xEF\xBB\xBFol\xC3\xA1", Codificacao::Utf8},
      {std::string("\xFF\xFEo\0l\0\xE1\0", 8), Codificacao::Utf16LE},
      {std::string("\xFE\xFF\0o\0l\0\xE1", 8), Codificacao::Utf16BE},
  };
  for (const auto& c : casos) {
    auto d = DecodifiqueTexto(c.bytes);
    EXPECT_EQ(d.texto, "ol\u00E1");
    EXPECT_EQ(d.codificacao, c.cod);
    EXPECT_EQ(CodifiqueTexto(d.texto, d.codificacao), c.bytes);
  }
}

// "\r\n" is one line end, and a lone "\r" or "\n" each end a line. A final line end adds no empty
// line, and empty text gives no lines at all.
TEST(Texto, LinesSplitAtEveryLineEnd) {
  EXPECT_EQ(DividaLinhas("a\r\nb\rc\nd"), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(DividaLinhas("a\r\n"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(DividaLinhas("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(DividaLinhas("").empty());
}

TEST(Texto, TrimCaseAndNumbers) {
  // Blanks, tabs, NUL and line ends are cut from both sides; the length 8 keeps the NUL in the
  // string.
  EXPECT_EQ(Apare(std::string(" \t\0x y\r\n", 8)), "x y");
  // Letters of the ANSI code page are raised, ÿ included, and ß stays as it is.
  EXPECT_EQ(MaiusculasAnsi("ação ñ ÿ straße"), "AÇÃO Ñ Ÿ STRAßE");
  // Only a to z change; accented letters stay lower case.
  EXPECT_EQ(MaiusculasAscii("ação"), "AçãO");
  // Decimal with a sign and hexadecimal after "$" or "0x" are accepted. Empty text, a leading
  // blank, trailing characters and a prefix with no digits are refused.
  struct {
    const char* texto;
    bool ok;
    long long valor;
  } casos[] = {{"42", true, 42}, {"-7", true, -7}, {"$1F", true, 31}, {"0x10", true, 16},
               {"", false, 0},   {" 1", false, 0}, {"1a", false, 0},  {"0x", false, 0}};
  for (const auto& c : casos) {
    long long v = 0;
    EXPECT_EQ(TextoParaInteiro(c.texto, v), c.ok) << c.texto;
    if (c.ok) {
      EXPECT_EQ(v, c.valor) << c.texto;
    }
  }
  int i = 0;
  // 4294967296 is 2^32, beyond the 32-bit range, so the conversion fails.
  EXPECT_FALSE(TextoParaInt32("4294967296", i));
}

}  // namespace

// The straight-into-a-buffer form gives the same code units, invalid and
// truncated bytes included, and writes no byte past them.
TEST(Texto, Utf8ParaUtf16LEIgualAUtf8ParaUtf16) {
  // The cases cover empty and pure ASCII texts, a text longer than two 8-byte blocks, characters
  // of two, three and four bytes, stray and invalid bytes, and sequences cut short at the end.
  const std::string casos[] = {"",
                               "abc",
                               std::string(17, 'x'),
                               "ol\xC3\xA1 \xE2\x82\xAC",
                               std::string(9, 'a') + "\xF0\x9F\x98\x80" + "z",
                               "\xF4\x90\x80\x80",
                               "\x80\xBF\xFE\xFF",
                               std::string(8, 'a') + "\xC3",
                               "\xE2\x82",
                               "\xED\xA0\x80",
                               "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" + std::string(40, 'q') + "\xC3"};
  for (const std::string& utf8 : casos) {
    SCOPED_TRACE(utf8);
    const std::u16string esperado = Utf8ParaUtf16(utf8);
    // The buffer holds two bytes for each input byte, plus two more, all set to 0xAA so that any
    // write past the result shows.
    std::vector<unsigned char> bytes(2 * utf8.size() + 2, 0xAA);
    const std::size_t n = Utf8ParaUtf16LE(utf8, bytes.data());
    ASSERT_EQ(n, esperado.size());
    for (std::size_t i = 0; i < n; ++i) {
      // Each unit is written low byte first, as little-endian.
      EXPECT_EQ(bytes[2 * i], esperado[i] & 0xFF);
      EXPECT_EQ(bytes[2 * i + 1], esperado[i] >> 8);
    }
    // The bytes after the written units must still hold the fill value.
    for (std::size_t i = 2 * n; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], 0xAA);
  }
}
