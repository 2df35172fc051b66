// Tests of the text encodings, line splitting and conversions.
#include "support/uvqUpdTexto.h"

#include "vqtest.h"

namespace {

using namespace vq;

TEST(Texto, AnsiRoundTripOfEveryByte) {
  std::string todos;
  for (int b = 1; b < 256; ++b) todos += static_cast<char>(b);
  EXPECT_EQ(Utf8ParaAnsi(AnsiParaUtf8(todos)), todos);
  EXPECT_EQ(AnsiParaUtf8("\x80\x81\xE9"), "\u20AC\u0081\u00E9");
  EXPECT_EQ(Utf8ParaAnsi("a\u4E2Db"), "a?b");  // outside the code page
}

TEST(Texto, ByteOrderMarksAreHonouredAndWrittenBack) {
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

TEST(Texto, LinesSplitAtEveryLineEnd) {
  EXPECT_EQ(DividaLinhas("a\r\nb\rc\nd"), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(DividaLinhas("a\r\n"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(DividaLinhas("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(DividaLinhas("").empty());
}

TEST(Texto, TrimCaseAndNumbers) {
  EXPECT_EQ(Apare(std::string(" \t\0x y\r\n", 8)), "x y");
  EXPECT_EQ(MaiusculasAnsi("ação ñ ÿ straße"), "AÇÃO Ñ Ÿ STRAßE");
  EXPECT_EQ(MaiusculasAscii("ação"), "AçãO");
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
  EXPECT_FALSE(TextoParaInt32("4294967296", i));
}

}  // namespace
