// Tests of the small local file operations.
#include "transfer/uvqUpdFileUtil.h"

#include <sys/stat.h>
#include <utime.h>

#include "platform/platform.h"
#include "support/uvqUpdUtil.h"
#include "vqtest.h"

namespace {

using namespace vq;

class FileUtilTest : public vqtest::TesteComPasta {
 protected:
  void SetUp() override {
    TesteComPasta::SetUp();
    LimpeUltimoErro();
  }
};

TEST_F(FileUtilTest, CreatesAllMissingDirectories) {
  EXPECT_TRUE(CrieDiretorioDestino(pasta_.Caminho() + "\\a\\b\\c\\f.txt"));
  EXPECT_TRUE(plat::DiretorioExiste(Arq("a/b/c")));
  EXPECT_EQ(UltimoErro(), "");
}

TEST_F(FileUtilTest, CreateDoesNothingWhileAnErrorIsPending) {
  DefinaUltimoErro("earlier");
  EXPECT_TRUE(CrieDiretorioDestino(Arq("x/f.txt")));
  EXPECT_FALSE(plat::DiretorioExiste(Arq("x")));
  EXPECT_EQ(UltimoErro(), "earlier");
}

TEST_F(FileUtilTest, CreateFailureGivesMessage14) {
  vqtest::GraveArquivo(Arq("plain"), "x");
  EXPECT_FALSE(CrieDiretorioDestino(Arq("plain/sub/f.txt")));
  // The path as handed to the system.
  const std::string esperado =
      "Erro ao criar o diretório \"" + plat::CaminhoLocal(Arq("plain/sub")) + "\". Mensagem de erro: ";
  EXPECT_EQ(UltimoErro().rfind(esperado, 0), 0u) << UltimoErro();
}

TEST_F(FileUtilTest, RetireReadOnly) {
  EXPECT_TRUE(RetireReadOnly(Arq("missing")));
  std::string f = Arq(".hidden");
  vqtest::GraveArquivo(f, "x");
  ::chmod(f.c_str(), 0444);
  DefinaUltimoErro("old");
  EXPECT_TRUE(RetireReadOnly(f));
  EXPECT_EQ(UltimoErro(), "");
  EXPECT_FALSE(plat::EhSomenteLeitura(f));
  EXPECT_TRUE(plat::EhOculto(f));
}

TEST_F(FileUtilTest, SizeAndUtcTime) {
  std::string f = Arq("f5.bin");
  vqtest::GraveArquivo(f, "12345");
  utimbuf t{1643637909, 1643637909};  // 31/01/2022 14:05:09 UTC
  ASSERT_EQ(::utime(f.c_str(), &t), 0);
  plat::DefinaVariavelAmbiente("TZ", "America/Sao_Paulo");
  std::string tam, data;
  PegueTamanhoDataArquivo(f, tam, data);
  EXPECT_EQ(tam, "5");
  EXPECT_EQ(data, "31/01/2022 14:05:09");
  plat::DefinaSeparadores('-', '.');
  PegueTamanhoDataArquivo(f, tam, data);
  EXPECT_EQ(data, "31-01-2022 14.05.09");
  plat::DefinaVariavelAmbiente("TZ", std::nullopt);

  vqtest::GraveArquivo(Arq(".oculto"), "x");
  for (std::string p : {std::string("  "), Arq("missing"), pasta_.Caminho(), Arq(".oculto")}) {
    PegueTamanhoDataArquivo(p, tam, data);
    EXPECT_EQ(tam, "") << p;
    EXPECT_EQ(data, "") << p;
  }
}

TEST_F(FileUtilTest, SmallTests) {
  EXPECT_TRUE(EhValorInformado(" 0"));
  EXPECT_FALSE(EhValorInformado("0"));
  EXPECT_FALSE(EhValorInformado(""));
  EXPECT_FALSE(EhOutroExecutavel(plat::CaminhoExecutavel()));
  EXPECT_TRUE(EhOutroExecutavel(Arq("vqExec")));
}

}  // namespace
