// Tests of the path, text, program-start and identity functions.
#include "support/uvqUpdUtil.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "platform/platform.h"
#include "vqtest.h"

namespace {

using namespace vq;

class UtilTest : public vqtest::TesteComPasta {};

// Each row maps raw text to a normalized directory. Blanks around the text are trimmed, both slash
// kinds become the platform separator, doubled separators collapse, and one separator is appended.
// Text that is blank after trimming gives an empty string with no separator. On POSIX the
// UNC-looking "\\\\server\\share" keeps one leading separator, so it comes out absolute as
// "/server/share/".
TEST_F(UtilTest, NormalizeDiretorio) {
  struct {
    const char* in;
    const char* out;
  } casos[] = {
#ifdef _WIN32
      // One leading separator goes: a UNC path comes out relative.
      {"  C:\\App\\\\bin  ", "C:\\App\\bin\\"}, {"bin", "bin\\"}, {"a//b/", "a\\b\\"},
      {"\\\\server\\share", "server\\share\\"}, {"\\", ""},
#else
      {"  /opt\\\\app\\bin  ", "/opt/app/bin/"}, {"bin", "bin/"}, {"a//b/", "a/b/"},
      {"\\\\server\\share", "/server/share/"},
#endif
      {"", ""}, {"   ", ""}};
  // Streaming c.in names the input of a failing row in the message.
  for (const auto& c : casos) EXPECT_EQ(NormalizeDiretorio(c.in), c.out) << c.in;
}

// Relative command directories are placed under the application directory, which under this
// fixture is the temporary folder with a trailing slash. Absolute paths and the $ forms are
// resolved on their own, and each shown result ends in a separator.
TEST_F(UtilTest, CommandPaths) {
  std::string dir = pasta_.Caminho() + "/";
  EXPECT_EQ(DiretorioAplicacao(), dir);
  EXPECT_EQ(NomeAplicacao(), "VQLOADERQX");
#ifdef _WIN32
  EXPECT_EQ(MontePathComando("bin"), dir + "bin\\");
  // On Windows a leading backslash without a drive letter does not make the path absolute, so it
  // still goes under the application directory.
  EXPECT_EQ(MontePathComando("\\opt\\x"), dir + "opt\\x\\");
  // A drive path is trimmed and normalized but not prefixed with the application directory.
  EXPECT_EQ(MontePathComando(" c:\\App/x "), "c:\\App\\x\\");
  // $\ is the Windows directory.
  const std::string windows = DiretorioWindows();
  EXPECT_TRUE(plat::EhCaminhoDrive(windows)) << windows;
  EXPECT_EQ(windows.back(), '\\');
  EXPECT_EQ(MontePathComando("$\\system"), windows + "system\\");
  // $CMD becomes the shell call followed by the rest of the text. That rest begins with a blank,
  // hence the two spaces, and the separator is appended as for any directory.
  EXPECT_EQ(MontePathComando("$CMD copy a b"), "cmd /c  copy a b\\");
  EXPECT_EQ(ResolvaComando("bin", "f.dll"), dir + "bin\\f.dll");
#else
  EXPECT_EQ(MontePathComando("bin"), dir + "bin/");
  // On POSIX the leading backslash turns into "/", so the path is absolute and the application
  // directory is left out.
  EXPECT_EQ(MontePathComando("\\opt\\x"), "/opt/x/");
  EXPECT_EQ(MontePathComando("$\\system"), "/usr/bin/system/");
  EXPECT_EQ(MontePathComando("$CMD copy a b"), "sh -c  copy a b/");
  // A drive-letter path is rejected on POSIX with an exception instead of a result.
  EXPECT_THROW(MontePathComando("C:\\App"), std::runtime_error);
  EXPECT_EQ(ResolvaComando("bin", "f.dll"), dir + "bin/f.dll");
#endif
  // The quoted directory and the quoted program name at the start of the parameters merge into one
  // quoted path, "/opt/my dir/prog x", and the remaining "-v" follows unchanged.
  EXPECT_EQ(JunteComandoParametros("\"/opt/my dir/\"", "\"prog x\" -v"), "\"/opt/my dir/prog x\" -v");
  EXPECT_EQ(JunteComandoParametros("/opt/", "a\"b"), "\"/opt/a\"b");
  // With nothing to join, no quotes are added.
  EXPECT_EQ(JunteComandoParametros("", ""), "");
}

// FTP locations get backslashes throughout and HTTP locations get forward slashes, whatever
// separators are given, and the scheme keeps its letter case. A location of neither kind is
// concatenated with the rest as given, with no separator added between them.
TEST_F(UtilTest, UpdateLocationPaths) {
  EXPECT_EQ(MonteCaminhoLocalUpdate("ftp:host/a", "b/c\\", "f.exe"), "ftp:host\\a\\b\\c\\f.exe");
  EXPECT_EQ(MonteCaminhoLocalUpdate("http://h\\x", "p\\", "f.exe"), "http://h/x/p/f.exe");
  EXPECT_EQ(MonteCaminhoLocalUpdate("HTTPS://h/", "p/", "f"), "HTTPS://h/p/f");
  EXPECT_EQ(MonteCaminhoLocalUpdate("/srv/upd", "bin\\", "f.exe"), "/srv/upd" "bin\\f.exe");
}

TEST_F(UtilTest, WindowsCommandLineSplitting) {
  struct Caso {
    std::string texto;
    std::vector<std::string> args;
  };
  // DividaParametros follows the Windows command-line rules. Blanks and tabs separate arguments,
  // and quotes group text even inside a word, so d"e f"g gives "de fg". An empty pair of quotes
  // gives an empty argument, and blanks alone give no arguments.
  const Caso casos[] = {
      {"  a \"b c\" d\"e f\"g \"\" ", {"a", "b c", "de fg", ""}},
      {"   ", {}},
      {"a\tb", {"a", "b"}},
      {R"(x\"y)", {"x\"y"}},               // odd backslashes: a literal quote
      {R"(x\\"y z")", {"x\\y z"}},          // even: half of them, the quote groups
      {R"(x\\\"y)", {"x\\\"y"}},
      {R"(a\\b c\)", {"a\\\\b", "c\\"}},  // backslashes not before a quote are literal
      {R"("a""b" c)", {"a\"b", "c"}},        // "" inside quotes: a literal quote
      {R"("x" "-v")", {"x", "-v"}},
  };
  for (const auto& c : casos) EXPECT_EQ(DividaParametros(c.texto), c.args) << c.texto;
}

// ArgumentoEntreAspas must quote any text so that DividaParametros returns it unchanged, both
// alone and among many arguments on one line. The cases cover lone quotes, trailing backslashes
// that end up before the closing quote, tabs and blanks.
TEST_F(UtilTest, QuotedArgumentSplitsBackUnchanged) {
  const std::string casos[] = {"", "a", "a b", "x\" \"-v", "\"", "\"\"", "a\\\"b", "trail\\", "trail\\\\",
                               "\\\\server\\share\\", "tab\there", "  ", "-x", "a\\\\\"b\\"};
  // The line starts like a real command line, with the program name quoted, so the split must
  // return that name first.
  std::string linha = "\"vqUpdate\"";
  std::vector<std::string> esperados{"vqUpdate"};
  for (const auto& a : casos) {
    EXPECT_EQ(DividaParametros(ArgumentoEntreAspas(a)), std::vector<std::string>{a}) << ArgumentoEntreAspas(a);
    linha += " " + ArgumentoEntreAspas(a);
    esperados.push_back(a);
  }
  // Splitting the joined line checks that no argument's quoting spills into its neighbour.
  EXPECT_EQ(DividaParametros(linha), esperados) << linha;
  EXPECT_EQ(ArgumentoEntreAspas("-x"), "\"-x\"");  // plain arguments keep the plain form
  // Embedded quotes are escaped with a backslash, and the whole argument is wrapped in quotes.
  EXPECT_EQ(ArgumentoEntreAspas(R"(x" "-v)"), R"("x\" \"-v")");
}

TEST_F(UtilTest, ExecuteProgramaPassesArgumentsAndReportsFailure) {
#ifdef _WIN32
  // Clearing the error first shows that a successful start leaves the error text empty.
  LimpeUltimoErro();
  ASSERT_TRUE(ExecutePrograma(DiretorioWindows() + "system32\\cmd.exe", "/c exit"));
  EXPECT_EQ(UltimoErro(), "");
  EXPECT_FALSE(ExecutePrograma(Arq("missing.exe"), ""));
  // The expected text uses the platform's own code and text for a missing file, so both match what
  // the system reports.
  const int codigo = plat::CodigoErro(plat::TipoErro::NaoExiste);
  EXPECT_EQ(UltimoErro(), "Erro ao executar o arquivo \"" + Arq("missing.exe") + "\". Causa: " + plat::TextoErro(codigo) +
                              " (" + std::to_string(codigo) + ")");
  GTEST_SKIP() << "the arguments reaching a program are checked by the platform's process tests on Windows";
#else
  std::string saida = Arq("args.txt");
  std::string script = Arq("prog.sh");
  // The script writes each argument it receives, in brackets, to args.txt, so the file shows how
  // the parameter string was split.
  vqtest::GraveArquivo(script, "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > \"" + saida + "\"\n");
  // Execute permission lets the system start the script through its #! line.
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  LimpeUltimoErro();
  // The parameter string is split like a command line, so "a b" must arrive as one argument.
  ASSERT_TRUE(ExecutePrograma(script, "vqUpdate \"a b\" c"));
  EXPECT_EQ(UltimoErro(), "");
  // The loop polls up to 200 times, 10 ms apart, because the output can appear after
  // ExecutePrograma returns. The 20-byte threshold is just under the 21 bytes of the expected
  // text.
  for (int i = 0; i < 200 && !(vqtest::Existe(saida) && vqtest::LeiaArquivo(saida).size() >= 20); ++i)
    plat::Durma(10);
  EXPECT_EQ(vqtest::LeiaArquivo(saida), "[vqUpdate]\n[a b]\n[c]\n");

  // A missing program gives false and an error text holding the path and the system's text and
  // code.
  EXPECT_FALSE(ExecutePrograma(Arq("missing"), ""));
  EXPECT_EQ(UltimoErro(), "Erro ao executar o arquivo \"" + Arq("missing") +
                              "\". Causa: No such file or directory (2)");
#endif
}

TEST_F(UtilTest, IdentityAndVersion) {
  // The host name is never empty. The address list is either empty or made of "|MASK=" entries,
  // and it leaves out the loopback address.
  EXPECT_FALSE(NomeHost().empty());
  std::string lista = ListaIPMascaraFormatada();
  EXPECT_TRUE(lista.empty() || lista.find("|MASK=") != std::string::npos);
  EXPECT_EQ(lista.find("127.0.0.1"), std::string::npos);
#ifdef _WIN32
  // TextoErroSistema is the system text followed by the code in parentheses.
  EXPECT_EQ(TextoErroSistema(2), plat::TextoErro(2) + " (2)");
  EXPECT_FALSE(plat::TextoErro(2).empty());
  plat::DefinaCaminhoExecutavel("");  // the real program, with its version resource
  EXPECT_EQ(VersaoArquivo(plat::CaminhoExecutavel()), "5.3.3.0");
#else
  // /proc/self/exe is the running test program, so the version comes from the test executable
  // itself, the same four-part number as on Windows.
  EXPECT_EQ(VersaoArquivo("/proc/self/exe"), "5.3.3.0");
  EXPECT_EQ(TextoErroSistema(2), "No such file or directory (2)");
#endif
}

}  // namespace
