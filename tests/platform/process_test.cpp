// Tests of the instance markers: only a marker held by another process means
// "taken"; on POSIX an unusable or unsafe folder is an error, never "taken";
// on Windows the marker is a window of the class that FindWindow finds.
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cctype>
#include <filesystem>

#include "platform/platform.h"
#include "vqtest.h"

namespace {

namespace fs = std::filesystem;
using vq::plat::MarcadorInstancia;

#ifdef _WIN32

TEST(MarcadorPasta, FolderRulesArePosixOnly) {
  GTEST_SKIP() << "Windows markers are a mutex of the session and a window: no folder to check";
}

// Lines of a file that another process writes, waited for (bounded).
std::string EspereLinha(const std::string& arquivo) {
  // Polls up to 1000 rounds of Durma(10), rereading the whole file each round, until it holds a
  // newline; if time runs out it returns whatever was read, possibly empty, so the caller's
  // comparison fails instead of hanging.
  std::string texto;
  for (int i = 0; i < 1000 && texto.find('\n') == std::string::npos; ++i) {
    vq::plat::Durma(10);
    if (vqtest::Existe(arquivo)) texto = vqtest::LeiaArquivo(arquivo);
  }
  return texto;
}

bool JanelaDaClasse(const std::string& classe) {
  // Widens each char into a wchar_t one by one, which leaves the name unchanged only for ASCII, as
  // the class names these tests build are.
  const std::wstring nome(classe.begin(), classe.end());
  // A null window title makes FindWindowW match any top-level window of that class.
  return ::FindWindowW(nome.c_str(), nullptr) != nullptr;
}

TEST(InicieProcesso, ProgramsGetTheirArgumentsAndDocumentsOpenThroughTheShell) {
  vqtest::PastaTemporaria pasta;
  const std::string saida = pasta / "args.txt";
  // Each of these needs its own quoting on a Windows command line: an embedded space, embedded
  // quotes, an empty string and a trailing backslash; the helper's "grave" mode is expected to
  // write each one back as a line of the output file.
  const std::vector<std::string> argumentos = {"a b", "com \"aspas\"", "", "barra\\"};
  std::vector<std::string> args = {"grave", saida};
  args.insert(args.end(), argumentos.begin(), argumentos.end());
  // 0 means the program was started; failures return a system error code, as the missing-file
  // checks below show.
  ASSERT_EQ(vq::plat::InicieProcesso(VQ_AJUDANTE, args), 0);
  std::string esperado;
  for (const auto& a : argumentos) esperado += a + "\n";
  // InicieProcesso does not wait for the program, so the output file is polled for up to 1000
  // rounds before it is read.
  for (int i = 0; i < 1000 && !vqtest::Existe(saida); ++i) vq::plat::Durma(10);
  EXPECT_EQ(vqtest::LeiaArquivo(saida), esperado);

  // Not a program: the shell's "open" runs it with what the system has for it.
  const std::string lote = pasta / "lote.bat";
  const std::string marca = pasta / "lote.txt";
  // CaminhoLocal puts the path in the system's own form for cmd; when run, the batch line writes
  // "pronto" into the marker file.
  vqtest::GraveArquivo(lote, "@echo pronto> \"" + vq::plat::CaminhoLocal(marca) + "\"\r\n");
  ASSERT_EQ(vq::plat::InicieProcesso(lote, {}), 0);
  for (int i = 0; i < 1000 && !vqtest::Existe(marca); ++i) vq::plat::Durma(10);
  EXPECT_TRUE(vqtest::Existe(marca));

  // A missing file: the system's code for it.
  EXPECT_EQ(vq::plat::InicieProcesso(pasta / "nao-existe.exe", {}), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(vq::plat::InicieProcesso(pasta / "nao-existe.txt", {}), ERROR_FILE_NOT_FOUND);
}

TEST(ProgramasEmExecucao, ARunningProgramShowsByItsPath) {
  // Windows paths match without regard to case, so both sides are upper-cased before they are
  // compared.
  auto maiusculas = [](std::string t) {
    for (auto& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return t;
  };
  const std::string procurado = maiusculas(vq::plat::CaminhoLocal(VQ_AJUDANTE));
  auto achou = [&] {
    for (const auto& p : vq::plat::ProgramasEmExecucao())
      if (maiusculas(p) == procurado) return true;
    return false;
  };
  // Holds only if no other copy of the helper is running from the same path.
  EXPECT_FALSE(achou());
  // The child starts on construction and "durma 30000" keeps it alive past the checks; the check
  // right after Termine needs the process to be gone from the list once Termine returns.
  vq::plat::ProcessoFilho p(VQ_AJUDANTE, {"durma", "30000"});
  EXPECT_TRUE(achou());
  p.Termine();
  EXPECT_FALSE(achou());
}

TEST(MarcadorJanela, TheMarkerIsATopLevelWindowOfTheClass) {
  // The process id in the class name keeps concurrent test runs from finding each other's windows.
  const std::string classe = "TvqTesteJanela" + std::to_string(::GetCurrentProcessId());
  EXPECT_FALSE(JanelaDaClasse(classe));
  {
    MarcadorInstancia m(classe);
    ASSERT_TRUE(m.Adquirido());
    EXPECT_TRUE(JanelaDaClasse(classe));
    EXPECT_TRUE(MarcadorInstancia::Existe(classe));
  }
  // Leaving the block destroys the marker, which must take its window down with it.
  EXPECT_FALSE(JanelaDaClasse(classe));
  EXPECT_FALSE(MarcadorInstancia::Existe(classe));
  // Taken again after it was let go.
  MarcadorInstancia outra(classe);
  EXPECT_TRUE(outra.Adquirido());
}

TEST(MarcadorJanela, MarkerHeldByAnotherProcessIsTakenNotAnError) {
  vqtest::PastaTemporaria pasta;
  const std::string classe = "TvqTesteOutroProcesso" + std::to_string(::GetCurrentProcessId());
  vq::plat::ProcessoFilho::Opcoes op;
  op.saida = pasta / "saida";
  // The helper takes the marker under the same class and, once it holds it, writes "ok" on its
  // output, which goes to op.saida; the 30000 keeps it holding until Termine.
  vq::plat::ProcessoFilho outro(VQ_AJUDANTE, {"marcador", classe, "30000"}, op);
  ASSERT_EQ(EspereLinha(op.saida), "ok\n");
  EXPECT_TRUE(JanelaDaClasse(classe));
  EXPECT_TRUE(MarcadorInstancia::Existe(classe));
  {
    MarcadorInstancia m(classe);
    // The marker in this process reports that it is not acquired rather than throwing.
    EXPECT_FALSE(m.Adquirido());
  }
  outro.Termine();
  // The window and the mutex go with the process.
  bool livre = false;
  // The assignment inside the condition ends the loop as soon as Existe turns false, within 500
  // rounds, because the window and mutex are freed only after the other process has ended.
  for (int i = 0; i < 500 && !(livre = !MarcadorInstancia::Existe(classe)); ++i) vq::plat::Durma(10);
  EXPECT_TRUE(livre);
  MarcadorInstancia m(classe);
  EXPECT_TRUE(m.Adquirido());
}

#else

class MarcadorPasta : public ::testing::Test {
 protected:
  // Points the parent of the fallback folder at a per-test temporary folder so the tests never
  // touch the real one; TearDown clears it again for later tests.
  void SetUp() override { vq::plat::DefinaPastaTemporariaMarcadores(tmp_.Caminho()); }
  void TearDown() override { vq::plat::DefinaPastaTemporariaMarcadores(""); }
  // The fallback folder is named after the effective user id, giving each user a folder of their
  // own.
  std::string Reserva() const { return tmp_ / ("vq-" + std::to_string(::geteuid())); }

  vqtest::PastaTemporaria tmp_;
  const std::string classe_ = "TvqTesteMarcadorPasta";
};

TEST_F(MarcadorPasta, FallbackFolderIsMadeClosedToOthersWhenTheRuntimeFolderIsUnusable) {
  vqtest::PastaTemporaria outra;
  vqtest::GraveArquivo(outra / "arquivo", "x");
  // Unset, missing, and not a folder.
  for (const std::string& xdg : {std::string(), outra / "missing", outra / "arquivo"}) {
    // Removed each round so that every round checks that the folder is made anew.
    fs::remove_all(Reserva());
    vqtest::AmbienteTemporario ambiente("XDG_RUNTIME_DIR", xdg);
    EXPECT_FALSE(MarcadorInstancia::Existe(classe_)) << xdg;
    {
      MarcadorInstancia m(classe_);
      EXPECT_TRUE(m.Adquirido()) << xdg;
      EXPECT_TRUE(MarcadorInstancia::Existe(classe_)) << xdg;
      // The lock file is the class name plus ".lock" inside the fallback folder.
      EXPECT_TRUE(vqtest::Existe(Reserva() + "/" + classe_ + ".lock")) << xdg;
    }
    struct stat st {};
    // lstat, not stat, so a link in its place would be seen as a link; only the permission bits
    // are compared against 0700.
    ASSERT_EQ(::lstat(Reserva().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
}

TEST_F(MarcadorPasta, UsableRuntimeFolderIsUsedAsItIs) {
  vqtest::PastaTemporaria run;
  vqtest::AmbienteTemporario ambiente("XDG_RUNTIME_DIR", run.Caminho());
  MarcadorInstancia m(classe_);
  EXPECT_TRUE(m.Adquirido());
  EXPECT_TRUE(vqtest::Existe(run / (classe_ + ".lock")));
  // With a usable runtime folder the fallback folder is never made.
  EXPECT_FALSE(vqtest::Existe(Reserva()));
}

TEST_F(MarcadorPasta, UnsafeFallbackFolderIsAnErrorNotAnotherInstance) {
  struct Caso {
    std::string nome;
    std::function<void(const std::string&)> prepare;
    std::string motivo;
  };
  vqtest::PastaTemporaria alvo;
  std::vector<Caso> casos = {
      {"open to others", [](const std::string& p) { fs::create_directory(p); ::chmod(p.c_str(), 0755); },
       "other users have access to it."},
      {"symlink to a folder", [&](const std::string& p) { fs::create_directory_symlink(alvo.Caminho(), p); },
       "it is not a real folder."},
      {"a file", [](const std::string& p) { vqtest::GraveArquivo(p, "x"); }, "it is not a real folder."},
  };
  // chown to another uid needs root, so without root this case is left out.
  if (::geteuid() == 0)  // only root can give a folder away
    casos.push_back({"another user's", [](const std::string& p) {
                       fs::create_directory(p);
                       ::chmod(p.c_str(), 0700);
                       ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
                     },
                     "it belongs to another user."});
  // An empty runtime variable forces the fallback folder, which each case then prepares in an
  // unsafe form.
  vqtest::AmbienteTemporario ambiente("XDG_RUNTIME_DIR", "");
  for (const auto& c : casos) {
    fs::remove_all(Reserva());
    c.prepare(Reserva());
    const std::string esperado =
        "The folder of the instance markers \"" + Reserva() + "\" is not safe: " + c.motivo;
    try {
      // The case name doubles as the marker class; reaching the next line means the constructor
      // accepted an unsafe folder.
      MarcadorInstancia m(c.nome);
      ADD_FAILURE() << c.nome << ": no error, taken=" << m.Adquirido();
    } catch (const vq::plat::ErroArquivo& e) {
      EXPECT_EQ(e.what(), esperado) << c.nome;
    }
    // Existe must also throw, so an unsafe folder can never be read as another instance holding
    // the marker.
    EXPECT_THROW(MarcadorInstancia::Existe(c.nome), vq::plat::ErroArquivo) << c.nome;
    EXPECT_TRUE(fs::is_empty(alvo.Caminho())) << c.nome;  // nothing made through the link
  }
  fs::remove_all(Reserva());
}

TEST_F(MarcadorPasta, MarkerFileThatCannotBeOpenedIsAnError) {
  vqtest::PastaTemporaria run;
  vqtest::AmbienteTemporario ambiente("XDG_RUNTIME_DIR", run.Caminho());
  // A directory at the lock file's path can't be opened as a file, and both the constructor and
  // Existe must report that as an error.
  fs::create_directory(run / (classe_ + ".lock"));
  EXPECT_THROW(MarcadorInstancia m(classe_), vq::plat::ErroArquivo);
  EXPECT_THROW(MarcadorInstancia::Existe(classe_), vq::plat::ErroArquivo);
}

TEST_F(MarcadorPasta, MarkerHeldByAnotherProcessIsTakenNotAnError) {
  vqtest::PastaTemporaria run;
  vqtest::AmbienteTemporario ambiente("XDG_RUNTIME_DIR", run.Caminho());
  const std::string arquivo = run / (classe_ + ".lock");
  // The empty lock file is made first so that flock and the marker lock the same file.
  vqtest::GraveArquivo(arquivo, "");
  // flock(1) holds the lock in a process of its own.
  vq::plat::ProcessoFilho outro("/usr/bin/flock", {"-x", arquivo, "sleep", "30"});
  bool ocupado = false;
  // Polls until flock has actually taken the lock, since starting the child does not wait for it.
  for (int i = 0; i < 500 && !(ocupado = MarcadorInstancia::Existe(classe_)); ++i) vq::plat::Durma(10);
  ASSERT_TRUE(ocupado);
  MarcadorInstancia m(classe_);
  EXPECT_FALSE(m.Adquirido());
  outro.Termine();
  // The signal reaches flock and its sleep (which shares the lock) at once,
  // but the sleep may be scheduled a moment after flock has been reaped.
  bool livre = false;
  for (int i = 0; i < 500 && !(livre = !MarcadorInstancia::Existe(classe_)); ++i) vq::plat::Durma(10);
  EXPECT_TRUE(livre);
}

#endif

}  // namespace
