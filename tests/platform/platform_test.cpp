// Tests of the operating-system layer.
#include "platform/platform.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "vqtest.h"

namespace {

using vqtest::PastaTemporaria;

TEST(Platform, PathNormalisedFromItsTextAlone) {
  const std::pair<const char*, const char*> casos[] = {
      {"/a/./b//c/../d", "/a/b/d"}, {"/../x", "/x"},     {"/", "/"},     {"\\opt\\app\\", "/opt/app"},
      {"a/../../b", "../b"},        {"./a/b/..", "a"},   {"", ""},       {"/a/b/../../..", "/"}};
  for (const auto& [entrada, esperado] : casos) EXPECT_EQ(vq::plat::CaminhoNormalizado(entrada), esperado) << entrada;
}

TEST(Platform, VersionNoteOfThisProgramAndOfOtherFiles) {
  EXPECT_EQ(vq::plat::VersaoArquivo("/proc/self/exe"), "5.3.3.0");
  PastaTemporaria pasta;
  vqtest::GraveArquivo(pasta / "texto", "not a program");
  EXPECT_EQ(vq::plat::VersaoArquivo(pasta / "texto"), "");
  EXPECT_EQ(vq::plat::VersaoArquivo(pasta / "missing"), "");
  EXPECT_EQ(vq::plat::VersaoArquivo("/bin/sh"), "");
}

TEST(Platform, WholeFileWriteReplacesAndKeepsPermissions) {
  PastaTemporaria pasta;
  std::string f = pasta / "a.txt";
  vq::plat::EscrevaArquivoInteiro(f, "one");
  ::chmod(f.c_str(), 0640);
  vq::plat::EscrevaArquivoInteiro(f, "two");
  EXPECT_EQ(vqtest::LeiaArquivo(f), "two");
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(vq::plat::ListeDiretorio(pasta.Caminho()).size(), 1u);  // no temporary left
}

TEST(Platform, FailedWholeFileWriteLeavesNothing) {
  PastaTemporaria pasta;
  EXPECT_THROW(vq::plat::EscrevaArquivoInteiro(pasta / "no/such/dir/a.txt", "x"), vq::plat::ErroArquivo);
  EXPECT_TRUE(vq::plat::ListeDiretorio(pasta.Caminho()).empty());
}

TEST(Platform, BackslashesAreReadAsSlashes) {
  PastaTemporaria pasta;
  ASSERT_EQ(vq::plat::CrieDiretorios(pasta.Caminho() + "\\a\\b"), 0);
  EXPECT_TRUE(vq::plat::DiretorioExiste(pasta / "a/b"));
}

TEST(Platform, ReadOnlyIsTheAbsenceOfWriteBits) {
  PastaTemporaria pasta;
  std::string f = pasta / ".hidden";
  vqtest::GraveArquivo(f, "x");
  ASSERT_EQ(vq::plat::DefinaSomenteLeitura(f), 0);
  EXPECT_TRUE(vq::plat::EhSomenteLeitura(f));
  ASSERT_EQ(vq::plat::RetireSomenteLeitura(f), 0);
  EXPECT_FALSE(vq::plat::EhSomenteLeitura(f));
  EXPECT_TRUE(vq::plat::EhOculto(f));
}

TEST(Platform, StartingAMissingProgramReportsTheError) {
  EXPECT_NE(vq::plat::InicieProcesso("/no/such/program", {}), 0);
  EXPECT_EQ(vq::plat::InicieProcesso("/bin/true", {"a b", "c"}), 0);
}

TEST(Platform, InstanceMarkerIsExclusive) {
  std::string classe = "TvqTesteMarcador" + std::to_string(::getpid());
  EXPECT_FALSE(vq::plat::MarcadorInstancia::Existe(classe));
  {
    vq::plat::MarcadorInstancia m(classe);
    ASSERT_TRUE(m.Adquirido());
    EXPECT_TRUE(vq::plat::MarcadorInstancia::Existe(classe));
    vq::plat::MarcadorInstancia segundo(classe);
    EXPECT_FALSE(segundo.Adquirido());
  }
  EXPECT_FALSE(vq::plat::MarcadorInstancia::Existe(classe));
}

unsigned Modo(const std::string& f) {
  struct stat st {};
  return ::stat(f.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0u;
}

std::vector<std::string> Nomes(const std::string& pasta) {
  auto n = vq::plat::ListeDiretorio(pasta);
  std::sort(n.begin(), n.end());
  return n;
}

struct CasoLink {
  const char* nome;
  const char* link;      // where the link sits
  const char* aponta;    // what it names (relative to the link's folder, or absolute under the test folder)
  bool absoluto;
  const char* arquivo;   // the file that must receive the bytes
};

void PrintTo(const CasoLink& c, std::ostream* os) { *os << c.nome; }

class EscritaPorLink : public ::testing::TestWithParam<CasoLink> {};

TEST_P(EscritaPorLink, TheLinkStaysAndItsTargetGetsTheBytes) {
  const CasoLink& c = GetParam();
  PastaTemporaria pasta;
  std::filesystem::create_directories(pasta / "inst");
  std::filesystem::create_directories(pasta / "comum");
  vqtest::GraveArquivo(pasta / "comum/vqCFG.ini", "antigo");
  ::chmod((pasta / "comum/vqCFG.ini").c_str(), 0600);
  std::filesystem::create_symlink(pasta / "comum/vqCFG.ini", pasta / "comum/outro.ini");
  std::string aponta = c.absoluto ? pasta / c.aponta : c.aponta;
  std::filesystem::create_symlink(aponta, pasta / c.link);

  vq::plat::EscrevaArquivoInteiro(pasta / c.link, "novo");

  EXPECT_TRUE(std::filesystem::is_symlink(pasta / c.link));
  EXPECT_EQ(std::filesystem::read_symlink(pasta / c.link).string(), aponta);
  EXPECT_EQ(vqtest::LeiaArquivo(pasta / c.arquivo), "novo");
  if (std::string(c.arquivo) == "comum/vqCFG.ini") {
    EXPECT_EQ(Modo(pasta / c.arquivo), 0600u);
  }
  EXPECT_EQ(Nomes(pasta / "inst"), std::vector<std::string>{"vqCFG.ini"});
  std::set<std::string> esperados{"vqCFG.ini", "outro.ini", std::filesystem::path(c.arquivo).filename().string()};
  auto nomes = Nomes(pasta / "comum");
  EXPECT_EQ(std::set<std::string>(nomes.begin(), nomes.end()), esperados);  // no temporary left
}

INSTANTIATE_TEST_SUITE_P(
    Casos, EscritaPorLink,
    ::testing::Values(CasoLink{"Relative", "inst/vqCFG.ini", "../comum/vqCFG.ini", false, "comum/vqCFG.ini"},
                      CasoLink{"Absolute", "inst/vqCFG.ini", "comum/vqCFG.ini", true, "comum/vqCFG.ini"},
                      CasoLink{"Chain", "inst/vqCFG.ini", "../comum/outro.ini", false, "comum/vqCFG.ini"},
                      CasoLink{"Dangling", "inst/vqCFG.ini", "../comum/novo.ini", false, "comum/novo.ini"}),
    [](const ::testing::TestParamInfo<CasoLink>& i) { return i.param.nome; });

TEST(Platform, WholeFileWriteWithAGivenModeKeepsTheOwner) {
  PastaTemporaria pasta;
  std::string f = pasta / "copia.txt";
  vqtest::GraveArquivo(f, "um");
  ::chmod(f.c_str(), 0644);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(f.c_str(), 4321, 4322), 0);
  }
  vq::plat::EscrevaArquivoInteiro(f, "dois", 0600u);
  EXPECT_EQ(vqtest::LeiaArquivo(f), "dois");
  EXPECT_EQ(Modo(f), 0600u);
  vq::plat::EscrevaArquivoInteiro(pasta / "novo.txt", "x", 0640u);
  EXPECT_EQ(Modo(pasta / "novo.txt"), 0640u);
  if (!root) GTEST_SKIP() << "giving a file away needs privilege";
  auto info = vq::plat::Examine(f);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->dono, 4321u);
  EXPECT_EQ(info->grupo, 4322u);
}

TEST(Platform, TemporaryFileIsPrivateAndGoesUnlessConcluded) {
  PastaTemporaria pasta;
  std::string nome;
  {
    vq::plat::ArquivoTemporario t(pasta / "destino.bin");
    nome = t.Caminho();
    EXPECT_EQ(Modo(nome), 0600u);
    // Two temporaries for one destination never share a name.
    vq::plat::ArquivoTemporario outro(pasta / "destino.bin");
    EXPECT_NE(outro.Caminho(), nome);
  }
  EXPECT_FALSE(vqtest::Existe(nome));
  EXPECT_TRUE(vq::plat::ListeDiretorio(pasta.Caminho()).empty());

  vq::plat::ArquivoTemporario t(pasta / "destino.bin");
  std::fputs("velho", t.Fluxo());
  ASSERT_EQ(t.Esvazie(), 0);
  std::fputs("dados", t.Fluxo());
  ASSERT_EQ(t.Conclua(pasta / "destino.bin"), 0);
  EXPECT_EQ(vqtest::LeiaArquivo(pasta / "destino.bin"), "dados");
  EXPECT_EQ(Nomes(pasta.Caminho()), std::vector<std::string>{"destino.bin"});
}

// A process id that is no longer in use.
long ProcessoEncerrado() {
  vq::plat::ProcessoFilho p("/bin/true", {});
  EXPECT_TRUE(p.Espere(10000));
  return p.Pid();
}

TEST(Platform, AWriteRemovesOnlyAbandonedTemporaryFilesOfItsOwnPattern) {
  PastaTemporaria pasta;
  const std::string morto = std::to_string(ProcessoEncerrado());
  const std::string vivo = std::to_string(::getpid());
  const std::string hex = "0123456789abcdef";
  const std::vector<std::string> abandonados = {".vqExec.vqtmp-" + morto + "-" + hex, ".vqExec.hst.tmp" + morto + "_3"};
  const std::vector<std::string> mantidos = {
      ".vivo.vqtmp-" + vivo + "-" + hex,          // its process still runs
      ".travado.vqtmp-" + morto + "-" + hex,      // someone holds its lock
      "semponto.vqtmp-" + morto + "-" + hex,      // not our pattern
      ".curto.vqtmp-" + morto + "-0123",          // not our pattern
      ".maiusculo.vqtmp-" + morto + "-0123456789ABCDEF",
      "notas.tmp",
      "vqCFG.ini"};
  for (const auto& n : abandonados) vqtest::GraveArquivo(pasta / n, std::string(1000, 'a'));
  for (const auto& n : mantidos) vqtest::GraveArquivo(pasta / n, "m");
  std::filesystem::create_directory(pasta / (".pasta.vqtmp-" + morto + "-" + hex));
  int fd = ::open((pasta / mantidos[1]).c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);

  // The first write of the run into the folder sweeps it.
  vq::plat::EscrevaArquivoInteiro(pasta / "vqCFG.ini", "novo");
  ::close(fd);

  auto esperado = mantidos;
  esperado.push_back(".pasta.vqtmp-" + morto + "-" + hex);
  std::sort(esperado.begin(), esperado.end());
  EXPECT_EQ(Nomes(pasta.Caminho()), esperado);
  // The lock released, a later sweep takes that one too.
  EXPECT_EQ(vq::plat::RemovaTemporariosAbandonados(pasta.Caminho()), 1u);
  EXPECT_FALSE(vqtest::Existe(pasta / mantidos[1]));
}

}  // namespace
