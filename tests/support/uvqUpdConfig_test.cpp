// Local paths: the working directory, the file names and the choice of the
// configuration file.
#include "support/uvqUpdConfig.h"

#include "platform/platform.h"
#include "support/uvqUpdUtil.h"
#include "vqtest.h"

namespace {

using vq::TvqUpdConfig;
using vqtest::GraveArquivo;
using vqtest::LeiaArquivo;

// Config adds nothing to vqtest::TesteComPasta: each test works inside the fixture's folder
// pasta_, and Arq(name) gives a path under it, which is where the tests also place the running
// program's path.
class Config : public vqtest::TesteComPasta {};

// Each row pairs a getter, taken as a pointer to a const member function, with the path it must
// return: the log files go in the "log/" subfolder of pasta_, while the executor and vqCFG.ini sit
// in pasta_ itself.
TEST_F(Config, CaminhosDosArquivosLocais) {
  TvqUpdConfig cfg;
  const std::string log = pasta_.Caminho() + "/log/";
  struct {
    std::string (TvqUpdConfig::*getter)() const;
    std::string esperado;
  } casos[] = {
      {&TvqUpdConfig::GetLocalArquivoAlteracoes, log + "vqVerify.lcm"},
      {&TvqUpdConfig::GetLocalArquivoHistorico, log + "vqExec.hst"},
      {&TvqUpdConfig::GetLocalArquivoRequisitosExec, log + "vqExec.req"},
      {&TvqUpdConfig::GetLocalArquivoLogVqExec, log + "vqExec.log"},
      {&TvqUpdConfig::GetLocalArquivoLogVqVerify, log + "vqVerify.log"},
      {&TvqUpdConfig::GetLocalArquivoLogResultUpdate, log + "RESULTUPDATE.TXT"},
      {&TvqUpdConfig::GetNomeVqExec, "vqExec" + std::string(vq::plat::kSufixoPrograma)},
      // The executor lies beside the loader, not in the working directory.
      {&TvqUpdConfig::GetLocalVqExec, pasta_.Caminho() + "/vqExec" + std::string(vq::plat::kSufixoPrograma)},
      {&TvqUpdConfig::GetLocalArquivoVqCfgIni, pasta_.Caminho() + "/vqCFG.ini"},
  };
  // The log folder is absent before the getters run and present after, so asking for any of these
  // paths creates the working directory when it is missing.
  EXPECT_FALSE(vq::plat::DiretorioExiste(log));
  // The parentheses around cfg.*c.getter are required, because a call binds tighter than the
  // pointer-to-member operator.
  for (const auto& c : casos) EXPECT_EQ((cfg.*c.getter)(), c.esperado);
  EXPECT_TRUE(vq::plat::DiretorioExiste(log));
}

TEST_F(Config, DiretorioDeTrabalhoPadraoTemOSeparadorDoPrograma) {
  // The system's own path form, as the running program's path has it.
  vq::plat::DefinaCaminhoExecutavel(vq::plat::CaminhoLocal(pasta_ / "vqLoaderQX"));
  // The default working directory is the program's folder plus "log/", written in the same system
  // path form that CaminhoLocal gave the executable path.
  EXPECT_EQ(TvqUpdConfig().vqDiretorioTrabalho(), vq::plat::CaminhoLocal(pasta_ / "log/"));
}

TEST_F(Config, DiretorioDeTrabalhoDefinidoENormalizadoECriado) {
  TvqUpdConfig cfg;
  // The value has blanks around it, backslashes and a doubled separator; the setter trims it and
  // turns it into a single normalized path.
  cfg.vqDiretorioTrabalho("  " + pasta_.Caminho() + "\\a\\\\b  ");
  const std::string esperado = vq::NormalizeDiretorio(pasta_.Caminho() + "/a/b");
  EXPECT_EQ(cfg.vqDiretorioTrabalho(), esperado);
  // Setting the working directory also creates the folder.
  EXPECT_TRUE(vq::plat::DiretorioExiste(esperado));
  // File paths are built by plain concatenation onto the directory, so the normalized directory
  // must end with its separator.
  EXPECT_EQ(cfg.GetLocalArquivoHistorico(), esperado + "vqExec.hst");
}

TEST_F(Config, DiretorioDeTrabalhoQueNaoPodeSerCriadoDaErroClaro) {
  // A regular file named "arquivo" stands where the program's folder would be, so "arquivo/log/"
  // can never be created.
  GraveArquivo(Arq("arquivo"), "x");
  vq::plat::DefinaCaminhoExecutavel(Arq("arquivo/vqLoaderQX"));
  TvqUpdConfig cfg;
  try {
    cfg.GetLocalArquivoLogVqVerify();
    FAIL() << "no error";
  } catch (const vq::plat::ErroArquivo& e) {
    // The failure surfaces as ErroArquivo, and its message must name the folder that could not be
    // made.
    EXPECT_NE(std::string(e.what()).find(Arq("arquivo/log/")), std::string::npos) << e.what();
  }
}

TEST_F(Config, CaminhosAcompanhamOProgramaEmExecucao) {
  vq::plat::DefinaCaminhoExecutavel(Arq("outra/vqLoaderQX"));
  // vqConfig() follows the executable path at each call, so moving the program moves every derived
  // path with it.
  EXPECT_EQ(vq::vqConfig().GetLocalArquivoHistorico(), Arq("outra/log/vqExec.hst"));
  vq::plat::DefinaCaminhoExecutavel(Arq("vqLoaderQX"));
  EXPECT_EQ(vq::vqConfig().GetLocalVqExec(), Arq("vqExec" + std::string(vq::plat::kSufixoPrograma)));
}

TEST_F(Config, NomeComServidorLocalUpdateEscolheOutroArquivo) {
  GraveArquivo(Arq("vqCFG.ini"), "[A]\r\n");
  // The name switches the file whether it matches in full, is embedded in a longer name or is in
  // capitals, and vqCFG.ini is ignored even though it exists.
  for (const char* nome : {"ServidorLocalUpdate", "meuservidorlocalupdate.bin", "SERVIDORLOCALUPDATE"}) {
    SCOPED_TRACE(nome);
    vq::plat::DefinaCaminhoExecutavel(Arq(nome));
    EXPECT_EQ(TvqUpdConfig().GetLocalArquivoVqCfgIni(), Arq("ServidorLocalUpdate.ini"));
    // The language and the integrity check keep using vqCFG.ini.
    EXPECT_EQ(vq::LocalArquivoVqCfgIniPadrao(), Arq("vqCFG.ini"));
  }
}

TEST_F(Config, CopiaReservaTomaOLugarDoArquivoAusente) {
  // Only the spare copy "_vqCFG.ini" exists: asking for the path moves it into place, its content
  // going to vqCFG.ini and the spare being removed.
  GraveArquivo(Arq("_vqCFG.ini"), "[VQUPDATE]\r\nCdSistema=7\r\n");
  EXPECT_EQ(TvqUpdConfig().GetLocalArquivoVqCfgIni(), Arq("vqCFG.ini"));
  EXPECT_EQ(LeiaArquivo(Arq("vqCFG.ini")), "[VQUPDATE]\r\nCdSistema=7\r\n");
  EXPECT_FALSE(vqtest::Existe(Arq("_vqCFG.ini")));
}

TEST_F(Config, CopiaReservaNaoSubstituiArquivoExistente) {
  GraveArquivo(Arq("vqCFG.ini"), "atual");
  GraveArquivo(Arq("_vqCFG.ini"), "reserva");
  // With both files present, neither one is touched, and the path is the existing vqCFG.ini.
  EXPECT_EQ(TvqUpdConfig().GetLocalArquivoVqCfgIni(), Arq("vqCFG.ini"));
  EXPECT_EQ(LeiaArquivo(Arq("vqCFG.ini")), "atual");
  EXPECT_EQ(LeiaArquivo(Arq("_vqCFG.ini")), "reserva");
}

TEST_F(Config, SemArquivoNenhumOCaminhoEOPadrao) {
  // With neither file, the default path comes back and no file is created.
  EXPECT_EQ(TvqUpdConfig().GetLocalArquivoVqCfgIni(), Arq("vqCFG.ini"));
  EXPECT_FALSE(vqtest::Existe(Arq("vqCFG.ini")));
}

// A file copied from a Windows installation may differ in letter case.
TEST_F(Config, ArquivoComOutraCaixaEEncontrado) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows names have no letter case: the exact name finds the file";
#endif
  // On a case-sensitive system a file found only in another letter case is used both for the
  // loader's path and for LocalArquivoVqCfgIniPadrao.
  GraveArquivo(Arq("VQCFG.INI"), "x");
  EXPECT_EQ(TvqUpdConfig().GetLocalArquivoVqCfgIni(), Arq("VQCFG.INI"));
  EXPECT_EQ(vq::LocalArquivoVqCfgIniPadrao(), Arq("VQCFG.INI"));
  GraveArquivo(Arq("vqCFG.ini"), "y");  // the exact name wins
  EXPECT_EQ(TvqUpdConfig().GetLocalArquivoVqCfgIni(), Arq("vqCFG.ini"));
}

}  // namespace
