// Tests of the error message box's wrapping and placement, with a fixed-width
// measure; the box on a display is tested with the status window.
#include "support/uvqUpdMensagemErro.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vq::Retangulo;

constexpr int kLetra = 7;

// Every character kLetra pixels wide, as in a fixed-width font.
int Medida(std::string_view s) {
  int n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n * kLetra;
}

TEST(QuebreLinhas, CutsAtBreaksBetweenWordsAndInsideLongWords) {
  struct Caso {
    std::string texto;
    int letras;  // line width in characters
    std::vector<std::string> linhas;
  };
  const Caso casos[] = {
      {"Erro ao carregar o sistema.", 100, {"Erro ao carregar o sistema."}},
      {"aaa bbb ccc", 7, {"aaa bbb", "ccc"}},
      {"aaa bbb", 5, {"aaa", "bbb"}},
      {"Erro.\rFavor entrar", 40, {"Erro.", "Favor entrar"}},
      {"a\r\nb\nc\r\rd", 40, {"a", "b", "c", "", "d"}},
      {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
      {"x abcdefghij y", 4, {"x", "abcd", "efgh", "ij y"}},
      {"çãçãç", 2, {"çã", "çã", "ç"}},  // never inside a character
      {"abc", 0, {"a", "b", "c"}},
      {"", 10, {""}},
  };
  for (const auto& c : casos)
    EXPECT_EQ(vq::QuebreLinhas(c.texto, c.letras * kLetra, Medida), c.linhas) << c.texto;
}

bool Dentro(const Retangulo& r, const Retangulo& fora) {
  return r.x >= fora.x && r.y >= fora.y && r.x + r.w <= fora.x + fora.w && r.y + r.h <= fora.y + fora.h;
}

// A reason as long as the longest the loader shows: about 1,700 pixels on one line.
std::string TextoLongo() {
  std::string t = "Houve um erro durante o carregamento do sistema. ";
  while (Medida(t) < 1700) t += "Não foi possível conectar-se com o servidor de FTP: ftp://10.0.0.1/atualizacao ";
  return t;
}

TEST(LayoutMensagemErro, WrapsWithinTheScreenAndCentresOverTheWindow) {
  const Retangulo tela{0, 0, 1024, 768};
  const Retangulo status{288, 251, 448, 265};
  struct Caso {
    const char* nome;
    std::string texto;
    std::optional<Retangulo> sobre;
  };
  const Caso casos[] = {
      {"short", "Erro inesperado: x", status},
      {"long", TextoLongo(), status},
      {"long, no window", TextoLongo(), std::nullopt},
      {"long, window at the bottom right", TextoLongo(), Retangulo{900, 700, 448, 265}},
      {"long, window at the top left", TextoLongo(), Retangulo{-300, -200, 448, 265}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto l = vq::CalculeLayoutMensagemErro(c.texto, tela, c.sobre, Medida, 17);
    EXPECT_TRUE(Dentro(l.janela, tela));
    EXPECT_LE(l.janela.w, 1024 * 6 / 10);
    EXPECT_FALSE(l.rolagem);
    for (const auto& linha : l.linhas) EXPECT_LE(Medida(linha), l.texto.w) << linha;
    const Retangulo caixa{0, 0, l.janela.w, l.janela.h};
    EXPECT_TRUE(Dentro(l.texto, caixa));
    EXPECT_TRUE(Dentro(l.icone, caixa));
    EXPECT_TRUE(Dentro(l.botao, caixa));
    EXPECT_GE(l.botao.y, l.texto.y + l.texto.h);
    EXPECT_EQ(l.texto.h, static_cast<int>(l.linhas.size()) * 17);
  }
  // Centred over the status window, or over the screen without one.
  auto sobre = vq::CalculeLayoutMensagemErro(TextoLongo(), tela, status, Medida, 17).janela;
  EXPECT_NEAR(sobre.x + sobre.w / 2, status.x + status.w / 2, 1);
  EXPECT_NEAR(sobre.y + sobre.h / 2, status.y + status.h / 2, 1);
  auto semJanela = vq::CalculeLayoutMensagemErro(TextoLongo(), Retangulo{0, 30, 1024, 738}, std::nullopt, Medida, 17).janela;
  EXPECT_NEAR(semJanela.x + semJanela.w / 2, 512, 1);
  EXPECT_NEAR(semJanela.y + semJanela.h / 2, 30 + 738 / 2, 1);
  // A short reason keeps a narrow box.
  EXPECT_LT(vq::CalculeLayoutMensagemErro("Erro inesperado: x", tela, status, Medida, 17).janela.w, 300);
}

TEST(LayoutMensagemErro, TextTallerThanTheScreenScrolls) {
  const Retangulo tela{0, 0, 1024, 768};
  std::string texto;
  for (int i = 0; i < 200; ++i) texto += "01/02/2024 10:00:07 : linha do registro da execução\r\n";
  auto l = vq::CalculeLayoutMensagemErro(texto, tela, std::nullopt, Medida, 17);
  EXPECT_TRUE(l.rolagem);
  EXPECT_TRUE(Dentro(l.janela, tela));
  EXPECT_LE(l.janela.h, 768);
  EXPECT_LT(l.texto.h, static_cast<int>(l.linhas.size()) * 17);
  // The scroll bar takes its width beside the lines.
  for (const auto& linha : l.linhas) EXPECT_LE(Medida(linha), l.texto.w - vq::kLarguraRolagem) << linha;
}

}  // namespace
