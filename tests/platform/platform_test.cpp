// Tests of the operating-system layer.
#include "platform/platform.h"

#include <sys/stat.h>

#include "vqtest.h"

namespace {

using vqtest::PastaTemporaria;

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

}  // namespace
