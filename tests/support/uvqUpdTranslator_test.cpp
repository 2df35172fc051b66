// Tests of the message catalogue: the table, the formatter and the start-up
// language choice.
#include "support/uvqUpdTranslator.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <stdexcept>

#include "platform/platform.h"
#include "support/uvqUpdTexto.h"
#include "vqtest.h"

namespace {

using vq::ArgMensagem;

// Every test leaves the process in Portuguese, as it starts.
class TradutorMensagem : public ::testing::Test {
 protected:
  // The language is process-wide, so each test goes back to Portuguese and leaves no choice behind
  // for the next one.
  void TearDown() override { vq::DefinaIdiomaEspanhol(false); }
};

// The sequence of placeholders of a text ("%s", "%d", "%%").
std::vector<std::string> Marcadores(std::string_view texto) {
  // The scan takes the two characters at each '%' and goes on after them. Thus "%%" counts once
  // and does not start the next marker, and a '%' at the very end is dropped: "100%% de %d" gives
  // "%%", "%d".
  std::vector<std::string> r;
  for (std::size_t i = texto.find('%'); i != std::string_view::npos && i + 1 < texto.size();
       i = texto.find('%', i + 2))
    r.emplace_back(texto.substr(i, 2));
  return r;
}

// Numbers that NumeroSemMensagem reports have no entry. Every other number up to kUltimaMensagem
// carries its own number, both texts, and the same markers in the same order, so one list of
// arguments fits either language.
TEST(TradutorCatalogo, CadaNumeroTemAsDuasLinguasComOsMesmosMarcadores) {
  for (int n = 1; n <= vq::kUltimaMensagem; ++n) {
    SCOPED_TRACE(n);
    const vq::TextosMensagem* m = vq::TextosDaMensagem(n);
    if (vq::NumeroSemMensagem(n)) {
      EXPECT_EQ(m, nullptr);
      continue;
    }
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->numero, n);
    EXPECT_FALSE(m->portugues.empty());
    EXPECT_FALSE(m->espanhol.empty());
    EXPECT_EQ(Marcadores(m->portugues), Marcadores(m->espanhol));
  }
}

// Numbers outside the catalogue give a null entry and empty text in both languages. Passing
// arguments does not make them throw.
TEST_F(TradutorMensagem, NumerosForaDoCatalogoDaoTextoVazioNasDuasLinguas) {
  for (bool espanhol : {false, true}) {
    vq::DefinaIdiomaEspanhol(espanhol);
    for (int n : {0, 41, -1, vq::kUltimaMensagem + 1, 1000}) {
      SCOPED_TRACE(n);
      EXPECT_EQ(vq::TextosDaMensagem(n), nullptr);
      EXPECT_EQ(vq::Mensagem(n, {"a", 1}), "");
      EXPECT_EQ(vq::MensagemSimples(n), "");
    }
  }
}

// The expected Spanish text keeps its leading space, so the comparison is exact to the byte.
TEST_F(TradutorMensagem, Mensagem1NasDuasLinguas) {
  EXPECT_EQ(vq::Mensagem(1, {16, 15}),
            "O número de campos é diferente do número de valores. Campos = 16 - Valores = 15.");
  vq::DefinaIdiomaEspanhol(true);
  EXPECT_EQ(vq::Mensagem(1, {16, 15}),
            " La cantidad de campos es diferente del numero de valores. Campos = 16 - Valores = 15.");
}

// The catalogue texts are checked byte for byte, with their line ends, leading spaces and quotes
// around the arguments. The language is set anew for each case.
TEST_F(TradutorMensagem, TextosExatos) {
  struct Caso {
    int n;
    bool espanhol;
    std::vector<ArgMensagem> args;
    std::string esperado;
  };
  const std::vector<Caso> casos = {
      {15, false, {"530 x"}, "Erro não tratado.\r\nMensagem original do servidor: \"530 x\""},
      {15, true, {"530 x"}, "Error no manejado.\r\n Mensaje original del servidor: \"530 x\""},
      {10, true, {"/a/b", "negado"}, " Error al borrar lo archivo \"/a/b\". Mensaje de error: negado"},
      {17, true, {"f.bin"}, "Lo archivo \"f.bin\"  no fué encontrado en lo servidor."},
      {33, false, {"vqExec"},
       "Arquivo \"vqExec\" não está íntegro. Não é possível completar a atualização do sistema."},
      {33, true, {"vqExec"},
       "Lo archivo \"vqExec\" esta dañado. No es posible finalizar la actualización del sistema."},
      {44, false, {"X"},
       "ATENÇÃO: A atualização do \"X\" necessita reiniciar o seu computador.\r\rFeche todos os "
       "programas abertos e clique no botão OK para reiniciar o seu computador agora."},
      {47, false, {"IP:h"}, " - Endereco: \"IP:h\"\r\n"},
      {6, true, {}, "Detalles >>"},
      {89, false, {}, "Fechar"},
      {92, true, {}, "Grabar los detalles del error en uno archivo seleccionado"},
      {68, false, {30}, "Erro ao acessar o servidor de aplicação. Causa: TimeOut. Tempo: 30 segundos."},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.n);
    vq::DefinaIdiomaEspanhol(c.espanhol);
    EXPECT_EQ(vq::Mensagem(c.n, c.args), c.esperado);
  }
}

// With false, the first pattern is the one filled in. "%%" gives one '%', "%d" takes integers of
// any width shown here and "%s" takes any string type. Extra arguments are ignored, and argument
// text is put in as it is, with no further formatting.
TEST(TradutorFormatacao, CasosValidos) {
  struct Caso {
    std::string modelo;
    std::vector<ArgMensagem> args;
    std::string esperado;
  };
  const std::vector<Caso> casos = {
      {"sem marcadores", {}, "sem marcadores"},
      {"100%% de %d", {7}, "100% de 7"},
      {"%s=%d", {std::string("k"), -12}, "k=-12"},
      {"%d", {9000000000LL}, "9000000000"},
      {"%d itens", {std::size_t{3}}, "3 itens"},
      {"%s", {std::string_view("vista")}, "vista"},
      {"%s %s", {"a", "b", "sobra", 4}, "a b"},   // surplus arguments are ignored
      {"%s|", {""}, "|"},
      {"%s", {"tem %d dentro"}, "tem %d dentro"},  // arguments are not formatted again
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.modelo);
    EXPECT_EQ(vq::FormateMensagem(false, c.modelo, "x", c.args), c.esperado);
  }
}

// Each of these throws std::runtime_error: a wrong argument kind, too few arguments, a lone '%' at
// the end or an unknown conversion.
TEST(TradutorFormatacao, ArgumentosQueNaoCabemSaoErro) {
  struct Caso {
    std::string modelo;
    std::vector<ArgMensagem> args;
  };
  const std::vector<Caso> casos = {
      {"%d", {"texto"}},       // wrong kind
      {"%s", {5}},             // wrong kind
      {"%s e %s", {"um"}},     // too few
      {"%d", {}},              // none
      {"50%", {}},             // lone percent at the end
      {"%x", {5}},             // unknown kind
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.modelo);
    EXPECT_THROW(vq::FormateMensagem(false, c.modelo, "ok", c.args), std::runtime_error);
  }
}

// With true the Spanish result is returned, but the Portuguese pattern is checked against the same
// arguments, so a mismatch in either language throws.
TEST(TradutorFormatacao, PortuguesEhFormatadoTambemEmEspanhol) {
  // The Spanish text fits, the Portuguese does not: still an error.
  EXPECT_THROW(vq::FormateMensagem(true, "%d", "%s", {"texto"}), std::runtime_error);
  EXPECT_EQ(vq::FormateMensagem(true, "%s!", "¡%s!", {"hola"}), "¡hola!");
  EXPECT_EQ(vq::FormateMensagem(false, "%s!", "¡%s!", {"olá"}), "olá!");
}

// MensagemSimples passes no arguments, and message 1 needs two numbers, so it throws. In Spanish,
// message 12 refuses two strings.
TEST_F(TradutorMensagem, MensagemComArgumentosFaltandoEhErro) {
  EXPECT_THROW(vq::MensagemSimples(1), std::runtime_error);
  vq::DefinaIdiomaEspanhol(true);
  EXPECT_THROW(vq::Mensagem(12, {"a", "b"}), std::runtime_error);
}

// The language is reset before the folder's own teardown runs.
class TradutorCarregueIdioma : public vqtest::TesteComPasta {
 protected:
  void TearDown() override {
    vq::DefinaIdiomaEspanhol(false);
    vqtest::TesteComPasta::TearDown();
  }
};

// The [Geral] section decides. Lingua counts first, and Idioma is used when Lingua is missing or
// empty. Only the trimmed value exactly "10" picks Spanish. Section and key match in any letter
// case, the first key of a name wins, and UTF-8 and UTF-16 files with a mark are read too.
TEST_F(TradutorCarregueIdioma, EscolhaPeloArquivo) {
  struct Caso {
    const char* nome;
    std::string conteudo;  // written as vqCFG.ini; empty: no file
    bool espanhol;
  };
  const std::vector<Caso> casos = {
      {"sem arquivo", "", false},
      {"Lingua 10", "[Geral]\r\nLingua=10\r\n", true},
      {"Lingua vazia, Idioma 10", "[Geral]\r\nLingua=\r\nIdioma=10\r\n", true},
      {"so Idioma 10", "[Geral]\nIdioma=10\n", true},
      {"Lingua 1 vence Idioma 10", "[Geral]\r\nLingua=1\r\nIdioma=10\r\n", false},
      {"brancos em volta", "[Geral]\r\n  Lingua =   10 \t\r\n", true},
      {"caixa diferente", "[GERAL]\r\nLINGUA=10\r\n", true},
      {"outra secao", "[VQUPDATE]\r\nLingua=10\r\n[Geral]\r\nIdioma=1\r\n", false},
      {"secao sem a chave", "[Geral]\r\nOutra=10\r\n", false},
      {"primeira chave vence", "[Geral]\r\nLingua=1\r\nLingua=10\r\n", false},
      {"exatamente 10", "[Geral]\r\nLingua=010\r\n", false},
      {"outro idioma", "[Geral]\r\nLingua=11\r\n", false},
      {"BOM UTF-8", "\xEF\xBB\xBF[Geral]\r\nLingua=10\r\n", true},
      {"UTF-16 LE", vq::CodifiqueTexto("[Geral]\r\nLingua=10\r\n", vq::Codificacao::Utf16LE), true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // The file is removed so that one case's file cannot carry over into the next.
    std::filesystem::remove(Arq("vqCFG.ini"));
    if (!c.conteudo.empty()) vqtest::GraveArquivo(Arq("vqCFG.ini"), c.conteudo);
    // The choice is made anew, whatever was set before.
    vq::DefinaIdiomaEspanhol(!c.espanhol);
    vq::CarregueIdioma();
    EXPECT_EQ(vq::IdiomaEspanhol(), c.espanhol);
  }
}

// Each name gets a fresh folder with the executable path pointed into it, so the file is found
// beside the executable whatever its letter case.
TEST_F(TradutorCarregueIdioma, ArquivoEncontradoEmQualquerCaixa) {
  // Files copied from a Windows installation keep their own letter case.
  for (const char* nome : {"VQCFG.INI", "vqcfg.ini", "VqCfg.Ini"}) {
    SCOPED_TRACE(nome);
    vqtest::PastaTemporaria pasta;
    vq::plat::DefinaCaminhoExecutavel(pasta / "vqLoaderQX");
    vqtest::GraveArquivo(pasta / nome, "[Geral]\r\nLingua=10\r\n");
    vq::DefinaIdiomaEspanhol(false);
    vq::CarregueIdioma();
    EXPECT_TRUE(vq::IdiomaEspanhol());
  }
}

// The trimmed value is kept, and message 89 then comes out in Spanish, "Cerrar" against the
// Portuguese "Fechar".
TEST_F(TradutorCarregueIdioma, ValorLidoFicaGuardado) {
  vqtest::GraveArquivo(Arq("vqCFG.ini"), "[Geral]\r\nLingua= 10 \r\n");
  vq::CarregueIdioma();
  EXPECT_EQ(vq::ValorIdiomaLido(), "10");
  EXPECT_EQ(vq::MensagemSimples(89), "Cerrar");
}

// With only _vqCFG.ini present, Portuguese stays and neither file is created or renamed.
TEST_F(TradutorCarregueIdioma, SoACopiaReservaNaoEscolheEspanhol) {
  vqtest::GraveArquivo(Arq("_vqCFG.ini"), "[Geral]\r\nLingua=10\r\n");
  vq::CarregueIdioma();
  EXPECT_FALSE(vq::IdiomaEspanhol());
  // The language step never puts the spare copy in place.
  EXPECT_FALSE(vqtest::Existe(Arq("vqCFG.ini")));
  EXPECT_TRUE(vqtest::Existe(Arq("_vqCFG.ini")));
}

TEST_F(TradutorCarregueIdioma, ProgramaServidorLocalUpdateAindaLeVqCfg) {
  vq::plat::DefinaCaminhoExecutavel(Arq("ServidorLocalUpdate"));
  vqtest::GraveArquivo(Arq("ServidorLocalUpdate.ini"), "[Geral]\r\nLingua=10\r\n");
  vq::CarregueIdioma();
  EXPECT_FALSE(vq::IdiomaEspanhol());
  vqtest::GraveArquivo(Arq("vqCFG.ini"), "[Geral]\r\nLingua=10\r\n");
  vq::CarregueIdioma();
  EXPECT_TRUE(vq::IdiomaEspanhol());
}

}  // namespace
