// Tests of the lock files shared by processes.
#include <algorithm>
#include <filesystem>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/platform.h"
#include "vqtest.h"

namespace {

namespace fs = std::filesystem;
using vq::plat::TravaArquivo;

// Both locks live in this one process; the second, given 50 ms to wait, still fails, and once the
// block ends and both are destroyed a zero-wait try takes the lock again.
TEST(TravaArquivo, ExclusiveWhileHeldAndFreeAfterwards) {
  vqtest::PastaTemporaria pasta;
  const std::string arquivo = pasta / "x.lock";
  {
    TravaArquivo primeira(arquivo, 0);
    ASSERT_TRUE(primeira.Adquirida());
    TravaArquivo segunda(arquivo, 50);  // another open description: excluded like another process
    EXPECT_FALSE(segunda.Adquirida());
  }
  TravaArquivo depois(arquivo, 0);
  EXPECT_TRUE(depois.Adquirida());
}

// The child must be seen holding the lock before the long wait below, or that wait could succeed
// before the child ever took it. The Windows helper holds it for 3000 ms and flock holds it for
// half a second; the 20000 ms wait then only succeeds once the child lets go.
TEST(TravaArquivo, WaitsForAnotherProcessToLetGo) {
  vqtest::PastaTemporaria pasta;
  const std::string arquivo = pasta / "x.lock";
  vqtest::GraveArquivo(arquivo, "");
#ifdef _WIN32
  vq::plat::ProcessoFilho outro(VQ_AJUDANTE, {"trava", arquivo, "3000"});
#else
  vq::plat::ProcessoFilho outro("/usr/bin/flock", {"-x", arquivo, "sleep", "0.5"});
#endif
  bool ocupado = false;
  for (int i = 0; i < 4000 && !ocupado; ++i) {  // a first start under Wine can take seconds
    // Each probe is a temporary destroyed at once, so the test holds the lock only for moments and
    // the child can still take it.
    ocupado = !TravaArquivo(arquivo, 0).Adquirida();
    if (!ocupado) vq::plat::Durma(5);
  }
  ASSERT_TRUE(ocupado);
  TravaArquivo trava(arquivo, 20000);
  EXPECT_TRUE(trava.Adquirida());
}

// A folder under the lock's name and a path through folders that do not exist must both throw
// ErroArquivo rather than give a lock that is simply not acquired.
TEST(TravaArquivo, PathThatCannotBeALockFileIsAnError) {
  vqtest::PastaTemporaria pasta;
  fs::create_directory(pasta / "pasta.lock");
  std::vector<std::string> caminhos = {pasta / "pasta.lock", pasta / "no/such/dir/x.lock"};
  for (const std::string& caminho : caminhos)
    EXPECT_THROW(TravaArquivo(caminho, 0), vq::plat::ErroArquivo) << caminho;
}

TEST(TravaArquivo, ALinkPlantedUnderItsNameIsReplacedNeverFollowed) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows lets only privileged users make links";
#else
  vqtest::PastaTemporaria pasta;
  // The link's target does not exist, so any write through the link would create it.
  fs::create_symlink(pasta / "alvo", pasta / "link.lock");
  {
    TravaArquivo trava(pasta / "link.lock", 0);
    EXPECT_TRUE(trava.Adquirida());
  }
  EXPECT_FALSE(fs::is_symlink(pasta / "link.lock"));
  // After the lock is destroyed, the name is no longer a link and the target was never created.
  EXPECT_FALSE(vqtest::Existe(pasta / "alvo"));  // a planted link is not followed
#endif
}

using vq::plat::MarcadorInstalacao;

// A marker is keyed by its folder and its name together: the same folder reached by another
// spelling is busy, while another folder or another name is free.
TEST(MarcadorInstalacao, OnePerFolderSeenThroughAnyPathToIt) {
  vqtest::PastaTemporaria pasta;
  fs::create_directories(pasta / "inst/log");
  fs::create_directories(pasta / "outra/log");
  const std::string log = pasta / "inst/log";
  std::vector<std::string> outrosCaminhos;
#ifdef _WIN32
  // Names fold on Windows, and either separator names the same folder.
  std::string maiusculas = pasta / "INST/LOG";
  std::replace(maiusculas.begin(), maiusculas.end(), '/', '\\');
  outrosCaminhos.push_back(maiusculas);
#else
  // A link to the installation folder gives the same log folder under a second path.
  fs::create_symlink(pasta / "inst", pasta / "atalho");
  outrosCaminhos.push_back(pasta / "atalho/log");
#endif
  {
    MarcadorInstalacao marcador(log, "TfvqUpdExecStatus");
    ASSERT_TRUE(marcador.Adquirido());
    EXPECT_FALSE(MarcadorInstalacao(log, "TfvqUpdExecStatus", 50).Adquirido());
    EXPECT_TRUE(MarcadorInstalacao::Existe(log, "TfvqUpdExecStatus"));
    for (const auto& c : outrosCaminhos) EXPECT_TRUE(MarcadorInstalacao::Existe(c, "TfvqUpdExecStatus")) << c;
    // Another installation, or another marker of this one, is free.
    EXPECT_FALSE(MarcadorInstalacao::Existe(pasta / "outra/log", "TfvqUpdExecStatus"));
    EXPECT_FALSE(MarcadorInstalacao::Existe(log, "TfvqUpdLoaderStatus"));
    EXPECT_TRUE(MarcadorInstalacao(pasta / "outra/log", "TfvqUpdExecStatus").Adquirido());
  }
  // Destroying the marker frees it: it no longer shows as existing and can be taken again.
  EXPECT_FALSE(MarcadorInstalacao::Existe(log, "TfvqUpdExecStatus"));
  EXPECT_TRUE(MarcadorInstalacao(log, "TfvqUpdExecStatus").Adquirido());
}

TEST(MarcadorInstalacao, HeldByAnotherProcessUntilItEnds) {
  vqtest::PastaTemporaria pasta;
  fs::create_directories(pasta / "log");
#ifdef _WIN32
  GTEST_SKIP() << "the helper that holds a marker in another process is a POSIX tool (flock)";
#else
  // flock holding log/TfvqUpdExecStatus.lock must make the marker of that folder and name show as
  // existing.
  vq::plat::ProcessoFilho outro("/usr/bin/flock", {"-x", pasta / "log/TfvqUpdExecStatus.lock", "sleep", "0.5"});
  bool visto = false;
  for (int i = 0; i < 1000 && !visto; ++i) {
    visto = MarcadorInstalacao::Existe(pasta / "log", "TfvqUpdExecStatus");
    if (!visto) vq::plat::Durma(5);
  }
  ASSERT_TRUE(visto);
  MarcadorInstalacao marcador(pasta / "log", "TfvqUpdExecStatus", 20000);
  EXPECT_TRUE(marcador.Adquirido());
#endif
}

// A marker made by one user of a shared folder, whatever its umask, can be
// taken by the next user.
TEST(MarcadorInstalacao, MadeUnderAClosedUmaskAnotherUserTakesIt) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX permission bits";
#else
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a second user (setpriv)";
  vqtest::PastaTemporaria pasta;
  fs::create_directories(pasta / "log");
  // A world-writable test folder and a sticky log folder stand in for a folder shared by several
  // users.
  fs::permissions(pasta.Caminho(), fs::perms::all);
  fs::permissions(pasta / "log", fs::perms::all | fs::perms::sticky_bit);
  // Under umask 077 the marker's file would get no bits for group or others unless it sets them
  // itself; the old umask is restored at once.
  const mode_t antes = ::umask(077);
  { MarcadorInstalacao marcador(pasta / "log", "TfvqUpdLoaderStatus"); }
  ::umask(antes);
  // As uid and gid 65534 with no groups, flock -n fails at once instead of waiting, so exit status
  // 0 means the other user could open and lock the file.
  vq::plat::ProcessoFilho outro("/usr/bin/setpriv",
                                {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/flock", "-n",
                                 pasta / "log/TfvqUpdLoaderStatus.lock", "true"});
  EXPECT_EQ(outro.Espere(10000), std::optional<int>(0));
#endif
}

}  // namespace
