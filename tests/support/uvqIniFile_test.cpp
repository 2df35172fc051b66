// INI file reader and writer: private-profile rules on real files.
#include "support/uvqIniFile.h"

#include <chrono>
#include <filesystem>

#include "platform/platform.h"
#include "support/uvqUpdTexto.h"
#include "vqtest.h"

namespace {

using vq::TIniFile;
using vqtest::GraveArquivo;
using vqtest::LeiaArquivo;

// One reading case: the raw file bytes are written as they are and one key is read back.
struct CasoLeitura {
  const char* nome;
  std::string arquivo;  // bytes of the file
  const char* secao;
  const char* chave;
  std::string esperado;  // UTF-8; "<padrao>" when the default must come back
};

class IniLeitura : public ::testing::TestWithParam<CasoLeitura> {};

TEST_P(IniLeitura, LeValor) {
  vqtest::PastaTemporaria pasta;
  const CasoLeitura& c = GetParam();
  GraveArquivo(pasta / "a.ini", c.arquivo);
  // A fresh TIniFile per case reads the file from disk; the default "<padrao>" marks the cases
  // where nothing must be found.
  EXPECT_EQ(TIniFile(pasta / "a.ini").ReadString(c.secao, c.chave, "<padrao>"), c.esperado);
}

// The cases fix the reading rules: CR, LF and CRLF all end lines; bytes without a BOM that are not
// UTF-8 are read as ANSI, and a BOM or UTF-16 text is decoded, all returned in UTF-8; section and
// key names are trimmed and matched without case; values are trimmed, then one pair of outer
// quotes is removed, keeping the spaces inside; a lone quote stays; only the first '=' splits;
// among duplicates the first section and first key win, and the lookup does not go on into a later
// section of the same name.
INSTANTIATE_TEST_SUITE_P(
    Casos, IniLeitura,
    ::testing::Values(
        CasoLeitura{"CRLF", "[A]\r\nx=1\r\ny=2\r\n", "A", "y", "2"},
        CasoLeitura{"SoLF", "[A]\nx=1\ny=2\n", "A", "y", "2"},
        CasoLeitura{"SoCR", "[A]\rx=1\ry=2\r[B]\ry=3", "A", "y", "2"},
        CasoLeitura{"SoCRSegundaSecao", "[A]\rx=1\r[B]\ry=3", "B", "y", "3"},
        CasoLeitura{"AnsiSemBOM", "[A]\r\nn=Jo\xE3o\r\n", "A", "n", "Jo\xC3\xA3o"},
        CasoLeitura{"Utf8ComBOM", "\xEF\xBB\xBF[A]\r\nn=Jo\xC3\xA3o\r\n", "A", "n", "Jo\xC3\xA3o"},
        CasoLeitura{"Utf16LE", vq::CodifiqueTexto("[A]\r\nn=Jo\xC3\xA3o\r\n", vq::Codificacao::Utf16LE), "A",
                    "n", "Jo\xC3\xA3o"},
        CasoLeitura{"Utf16BE", vq::CodifiqueTexto("[A]\nn=\xE2\x82\xAC\n", vq::Codificacao::Utf16BE), "a", "N",
                    "\xE2\x82\xAC"},
        CasoLeitura{"CaixaEBrancosNosNomes", "  [ Servidor ]  \r\n  GUIDServidor  =  abc  \r\n", " SERVIDOR",
                    "guidservidor ", "abc"},
        CasoLeitura{"AspasRetiradas", "[A]\r\nk=  \"  a b \"  \r\n", "A", "k", "  a b "},
        CasoLeitura{"SoUmaAspa", "[A]\r\nk=\"\r\n", "A", "k", "\""},
        CasoLeitura{"IgualNoValor", "[A]\r\nk=a=b\r\n", "A", "k", "a=b"},
        CasoLeitura{"ValorVazio", "[A]\r\nk=\r\n", "A", "k", ""},
        CasoLeitura{"SecaoDuplicadaPrimeiraVence", "[A]\r\nx=1\r\n[a]\r\nx=2\r\n", "A", "x", "1"},
        CasoLeitura{"ChaveSoNaSegundaSecaoIgual", "[A]\r\nx=1\r\n[a]\r\nz=2\r\n", "A", "z", "<padrao>"},
        CasoLeitura{"ChaveDuplicadaPrimeiraVence", "[A]\r\nx=1\r\nX=2\r\n", "A", "x", "1"},
        CasoLeitura{"ChaveAntesDeSecao", "x=1\r\n[A]\r\n", "A", "x", "<padrao>"},
        CasoLeitura{"ComentarioNaoEChave", "[A]\r\n;x=1\r\n", "A", ";x", "<padrao>"},
        CasoLeitura{"LinhaSemIgual", "[A]\r\nx\r\n", "A", "x", "<padrao>"},
        CasoLeitura{"ChaveNaOutraSecao", "[A]\r\nx=1\r\n[B]\r\ny=2\r\n", "A", "y", "<padrao>"},
        CasoLeitura{"SecaoAusente", "[A]\r\nx=1\r\n", "C", "x", "<padrao>"},
        CasoLeitura{"ArquivoVazio", "", "A", "x", "<padrao>"}),
    [](const auto& info) { return std::string(info.param.nome); });

TEST(IniArquivo, ArquivoAusenteDaOPadrao) {
  vqtest::PastaTemporaria pasta;
  TIniFile ini(pasta / "nao-existe.ini");
  // A missing file is not an error: reads give the default and an empty key list.
  EXPECT_EQ(ini.ReadString("A", "x", "d"), "d");
  EXPECT_TRUE(ini.ReadSection("A").empty());
}

TEST(IniArquivo, CadaLeituraLeOArquivoDeNovo) {
  vqtest::PastaTemporaria pasta;
  GraveArquivo(pasta / "a.ini", "[A]\r\nx=1\r\n");
  TIniFile ini(pasta / "a.ini");
  // Each read sees the file's current contents, so an overwrite between reads shows up.
  EXPECT_EQ(ini.ReadString("A", "x", ""), "1");
  GraveArquivo(pasta / "a.ini", "[A]\r\nx=2\r\n");
  EXPECT_EQ(ini.ReadString("A", "x", ""), "2");
}

TEST(IniArquivo, ArquivoAntigoMudadoPorOutroProgramaEhRelido) {
  namespace fs = std::filesystem;
  vqtest::PastaTemporaria pasta;
  const std::string f = pasta / "a.ini";
  GraveArquivo(f, "[A]\r\nx=1\r\n");
  // The file is dated two hours back, so the changes below don't come with a recent modification
  // time.
  const auto antes = fs::file_time_type::clock::now() - std::chrono::hours(2);
  fs::last_write_time(f, antes);
  TIniFile ini(f);
  EXPECT_EQ(ini.ReadString("A", "x", ""), "1");
  EXPECT_EQ(ini.ReadString("A", "x", ""), "1");
  // Changed in place, same size, with a later (but old) time.
  GraveArquivo(f, "[A]\r\nx=2\r\n");
  fs::last_write_time(f, antes + std::chrono::minutes(1));
  EXPECT_EQ(ini.ReadString("A", "x", ""), "2");
  // Replaced by another file of the same size and time.
  GraveArquivo(pasta / "b.ini", "[A]\r\nx=3\r\n");
  fs::last_write_time(pasta / "b.ini", antes + std::chrono::minutes(1));
  // The new file has the same size and time as the one it replaces, so getting "3" shows the
  // reader does not go by size and time alone.
  fs::rename(pasta / "b.ini", f);
  EXPECT_EQ(ini.ReadString("A", "x", ""), "3");
  fs::remove(f);
  // Once the file is removed, reads fall back to the default.
  EXPECT_EQ(ini.ReadString("A", "x", "d"), "d");
}

TEST(IniArquivo, ArquivoMaiorQue1MiBEhRecusadoComErroClaro) {
  vqtest::PastaTemporaria pasta;
  const std::string cabecalho = "[A]\r\nx=1\r\n";
  struct {
    const char* nome;
    std::size_t tamanho;
    bool aceito;
  } casos[] = {{"exatamente 1 MiB", 1u << 20, true}, {"um byte a mais", (1u << 20) + 1, false}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::string f = pasta / "grande.ini";
    // Builds a file of exactly tamanho bytes: the 10-byte header, a ';' and the rest in 'c', so
    // the padding is a comment and not a key; for 1 MiB that is 10 + 1 + 1048565.
    std::string conteudo = cabecalho + ";" + std::string(c.tamanho - cabecalho.size() - 1, 'c');
    GraveArquivo(f, conteudo);
    TIniFile ini(f);
    if (c.aceito) {
      EXPECT_EQ(ini.ReadString("A", "x", ""), "1");
      continue;
    }
    try {
      ini.ReadString("A", "x", "");
      ADD_FAILURE() << "no error";
    } catch (const vq::plat::ErroArquivo& e) {
      // The error must name the file and the limit of 1048576 bytes.
      EXPECT_NE(std::string(e.what()).find(f), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("1048576"), std::string::npos) << e.what();
    }
    // A write to the oversized file is refused too, and the file stays byte for byte as it was.
    EXPECT_THROW(ini.WriteString("A", "y", "2"), vq::plat::ErroArquivo);
    EXPECT_EQ(vqtest::LeiaArquivo(f), conteudo);
  }
}

TEST(IniArquivo, ReadSectionValuesDaPrimeiraSecaoEmOrdem) {
  vqtest::PastaTemporaria pasta;
  GraveArquivo(pasta / "a.ini", "[B]\nq=0\n[A]\n b = \"2\" \n;c=9\na=1\n\n[a]\nz=3\n");
  TIniFile ini(pasta / "a.ini");
  using P = std::pair<std::string, std::string>;
  // Only the first section named "a" counts, in file order, with names trimmed, quotes removed and
  // the comment and blank lines skipped; the later [a] holding z is ignored.
  EXPECT_EQ(ini.ReadSectionValues("a"), (std::vector<P>{{"b", "2"}, {"a", "1"}}));
  // ReadSection gives the same keys without their values.
  EXPECT_EQ(ini.ReadSection("A"), (std::vector<std::string>{"b", "a"}));
}

// A write: the file before (nullptr: missing), the key written, the exact bytes after.
struct CasoEscrita {
  const char* nome;
  const char* antes;
  const char* secao;
  const char* chave;
  const char* valor;
  std::string depois;
};

class IniEscrita : public ::testing::TestWithParam<CasoEscrita> {};

TEST_P(IniEscrita, ArquivoResultante) {
  vqtest::PastaTemporaria pasta;
  const CasoEscrita& c = GetParam();
  // A null antes leaves the file missing, so the write has to create it.
  if (c.antes) GraveArquivo(pasta / "a.ini", c.antes);
  TIniFile ini(pasta / "a.ini");
  ini.WriteString(c.secao, c.chave, c.valor);
  EXPECT_EQ(LeiaArquivo(pasta / "a.ini"), c.depois);
  // Reading back must give the value as passed through vq::Apare.
  EXPECT_EQ(ini.ReadString(c.secao, c.chave, "<padrao>"), vq::Apare(c.valor));
  // Nothing left beside the file.
  EXPECT_EQ(vq::plat::ListeDiretorio(pasta.Caminho()), std::vector<std::string>{"a.ini"});
}

// The cases fix where a write lands: a replaced value keeps its line's own spacing and the rest of
// the file; an equal value leaves the bytes as they were; a new key goes after the section's last
// entry, before its blank lines and the next section's comment; the file's own line ending is
// reused, CRLF when it has none; a new section goes at the end after one blank line, not doubled
// if present; names are trimmed; a duplicate section gets the key in its first copy; ANSI and a
// UTF-8 BOM are kept.
INSTANTIATE_TEST_SUITE_P(
    Casos, IniEscrita,
    ::testing::Values(
        CasoEscrita{"SubstituiNoLugar", "; topo\r\n[A]\r\nx = 1\r\ny=2\r\n\r\n[B]\r\nx=5\r\n", "a", "X", "9",
                    "; topo\r\n[A]\r\nx = 9\r\ny=2\r\n\r\n[B]\r\nx=5\r\n"},
        CasoEscrita{"MesmoValorNadaMuda", "[A]\r\nx=1", "A", "x", "1", "[A]\r\nx=1"},
        CasoEscrita{"AcrescentaNoFimDaSecaoAntesDasLinhasVazias", "[A]\nx=1\n\n; sobre B\n[B]\ny=2\n", "A", "z",
                    "3", "[A]\nx=1\nz=3\n\n; sobre B\n[B]\ny=2\n"},
        CasoEscrita{"EstiloCRMantido", "[A]\rx=1\r", "A", "z", "3", "[A]\rx=1\rz=3\r"},
        CasoEscrita{"SecaoSemEntradas", "[A]", "A", "k", "v", "[A]\r\nk=v\r\n"},
        CasoEscrita{"NovaSecaoNoFim", "[A]\r\nx=1", "B", "k", "v", "[A]\r\nx=1\r\n\r\n[B]\r\nk=v\r\n"},
        CasoEscrita{"NovaSecaoAposLinhaVazia", "[A]\nx=1\n\n", " B ", " k ", "v", "[A]\nx=1\n\n[B]\nk=v\n"},
        CasoEscrita{"SecaoDuplicadaEscreveNaPrimeira", "[A]\nx=1\n[a]\nz=1\n", "A", "z", "2",
                    "[A]\nx=1\nz=2\n[a]\nz=1\n"},
        CasoEscrita{"ArquivoAusenteECriado", nullptr, "S", "k", "v", "[S]\r\nk=v\r\n"},
        CasoEscrita{"AnsiMantido", "[A]\r\nn=Jo\xE3o\r\n", "A", "m", "\xC3\xA7", "[A]\r\nn=Jo\xE3o\r\nm=\xE7\r\n"},
        CasoEscrita{"Utf8BOMMantido", "\xEF\xBB\xBF[A]\nn=\xE2\x82\xAC\n", "A", "n", "\xE2\x82\xAC\xE2\x82\xAC",
                    "\xEF\xBB\xBF[A]\nn=\xE2\x82\xAC\xE2\x82\xAC\n"}),
    [](const auto& info) { return std::string(info.param.nome); });

TEST(IniArquivo, Utf16MantemCodificacaoEOResto) {
  vqtest::PastaTemporaria pasta;
  auto u16 = [](std::string_view t) { return vq::CodifiqueTexto(t, vq::Codificacao::Utf16LE); };
  GraveArquivo(pasta / "a.ini", u16("[A]\r\nn=S\xC3\xA3o\r\n[B]\r\nk=1\r\n"));
  TIniFile ini(pasta / "a.ini");
  // The file must stay UTF-16LE, with section A untouched.
  ini.WriteString("B", "k", "\xE2\x82\xAC");
  EXPECT_EQ(LeiaArquivo(pasta / "a.ini"), u16("[A]\r\nn=S\xC3\xA3o\r\n[B]\r\nk=\xE2\x82\xAC\r\n"));
}

TEST(IniArquivo, WriteStringsGravaTodosDeUmaVez) {
  vqtest::PastaTemporaria pasta;
  GraveArquivo(pasta / "a.ini", "[A]\r\nx=1\r\n");
  TIniFile ini(pasta / "a.ini");
  // Pairs apply in order and keys match without case, so X=4 overwrites the x=2 given just before
  // while the file keeps its spelling "x".
  ini.WriteStrings("A", {{"x", "2"}, {"y", "3"}, {"X", "4"}});
  EXPECT_EQ(LeiaArquivo(pasta / "a.ini"), "[A]\r\nx=4\r\ny=3\r\n");
  // One bad pair: nothing is written.
  EXPECT_THROW(ini.WriteStrings("A", {{"x", "5"}, {"y", "a\nb"}}), std::invalid_argument);
  // The valid x=5 is not written either: a bad pair anywhere leaves the file unchanged.
  EXPECT_EQ(LeiaArquivo(pasta / "a.ini"), "[A]\r\nx=4\r\ny=3\r\n");
}

TEST(IniArquivo, NomesEValoresQueMudariamOutrasChavesSaoRecusados) {
  vqtest::PastaTemporaria pasta;
  GraveArquivo(pasta / "a.ini", "[A]\r\nx=1\r\n");
  TIniFile ini(pasta / "a.ini");
  struct {
    const char* secao;
    const char* chave;
    const char* valor;
  } casos[] = {{"A", "x", "1\r\n[B]"}, {"A", "k=v", "1"}, {"A", "", "1"},     {"A", "[B]", "1"},
               {"A", ";k", "1"},       {"A]", "k", "1"},  {"A\nB", "k", "1"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.secao) + "/" + c.chave + "/" + c.valor);
    EXPECT_THROW(ini.WriteString(c.secao, c.chave, c.valor), std::invalid_argument);
  }
  // After all the refusals the file is unchanged.
  EXPECT_EQ(LeiaArquivo(pasta / "a.ini"), "[A]\r\nx=1\r\n");
}

TEST(IniArquivo, ArquivoSomenteLeituraNaoEAlterado) {
  vqtest::PastaTemporaria pasta;
  const std::string conteudo = "[A]\r\nx=1\r\n[B]\r\ny=2\r\n";
  GraveArquivo(pasta / "a.ini", conteudo);
  ASSERT_EQ(vq::plat::DefinaSomenteLeitura(pasta / "a.ini"), 0);
  TIniFile ini(pasta / "a.ini");
  try {
    ini.WriteString("A", "x", "2");
    FAIL() << "write to a read-only file succeeded";
  } catch (const vq::plat::ErroArquivo& e) {
    // The error must say read-only and name the file.
    EXPECT_NE(std::string(e.what()).find("read-only"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(pasta / "a.ini"), std::string::npos) << e.what();
  }
  EXPECT_THROW(ini.WriteString("A", "x", "1"), vq::plat::ErroArquivo);  // even an unchanged value
  // Erasing a section that does exist is refused as well.
  EXPECT_THROW(ini.EraseSection("B"), vq::plat::ErroArquivo);
  EXPECT_NO_THROW(ini.EraseSection("C"));  // nothing to remove: nothing written
  EXPECT_EQ(LeiaArquivo(pasta / "a.ini"), conteudo);
  // The refused writes leave the file read-only and still readable.
  EXPECT_TRUE(vq::plat::EhSomenteLeitura(pasta / "a.ini"));
  EXPECT_EQ(ini.ReadString("B", "y", ""), "2");
}

TEST(IniArquivo, EraseSectionApagaTodasAsSecoesDoNome) {
  vqtest::PastaTemporaria pasta;
  GraveArquivo(pasta / "a.ini", "; topo\n[A]\nx=1\n\n[B]\ny=2\n\n[ a ]\nz=3\n[C]\nw=4");
  TIniFile ini(pasta / "a.ini");
  ini.EraseSection("A");
  // Every section whose trimmed name matches without case is removed with its entries and the
  // blank lines after it; the blank line after [B] stays with [B].
  EXPECT_EQ(LeiaArquivo(pasta / "a.ini"), "; topo\n[B]\ny=2\n\n[C]\nw=4");
  EXPECT_EQ(ini.ReadString("A", "z", "<padrao>"), "<padrao>");
}

TEST(IniArquivo, EraseSectionSemArquivoNaoCriaArquivo) {
  vqtest::PastaTemporaria pasta;
  TIniFile(pasta / "a.ini").EraseSection("A");
  // With no file there is nothing to erase, and no empty file is made.
  EXPECT_FALSE(vqtest::Existe(pasta / "a.ini"));
}

TEST(IniArquivo, PermissoesDoArquivoMantidasNaEscrita) {
#ifdef _WIN32
  // GTEST_SKIP returns from the test body, so the lines below never run on Windows.
  GTEST_SKIP() << "Windows files have no permission bits to keep";
#endif
  vqtest::PastaTemporaria pasta;
  GraveArquivo(pasta / "a.ini", "[A]\r\nx=1\r\n");
  std::filesystem::permissions(pasta / "a.ini", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  TIniFile(pasta / "a.ini").WriteString("A", "x", "2");
  // The rewritten file must keep owner read and write only, 0600.
  EXPECT_EQ(vq::plat::Examine(pasta / "a.ini")->modo, 0600u);
}

}  // namespace
