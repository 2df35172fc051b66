// The local file of a download.
#include "transfer/uvqUpdArquivoDownload.h"

#include <unistd.h>

#include <filesystem>

#include "platform/platform.h"
#include "vqtest.h"

namespace {

// Symbolic links to a victim file are planted under 64 temporary names built from the process id
// and a counter, and at the destination itself. The download must write through none of them.
TEST(ArquivoDownload, PlantedLinksAreNeverFollowed) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links need a privilege on Windows, and Wine's C++ runtime cannot make them";
#endif
  vqtest::PastaTemporaria pasta;
  const std::string vitima = pasta / "vitima.txt";
  vqtest::GraveArquivo(vitima, "intocado");
  const std::string destino = pasta / "vqExec";
  // Links under every name a guessable scheme would give this process, and in
  // the destination's own place.
  for (int n = 0; n < 64; ++n)
    std::filesystem::create_symlink(vitima, pasta / (".vqExec.tmp" + std::to_string(::getpid()) + "_" + std::to_string(n)));
  std::filesystem::create_symlink(vitima, destino);

  vq::TvqArquivoDownload arquivo(destino);
  // The temporary file chosen is not one of the planted links.
  EXPECT_FALSE(std::filesystem::is_symlink(arquivo.Temporario()));
  ASSERT_TRUE(arquivo.Escreva("baixado", 7));
  arquivo.Conclua();

  EXPECT_EQ(vqtest::LeiaArquivo(vitima), "intocado");
  // Conclua replaces the destination link with a regular file holding the downloaded bytes, and
  // the victim keeps its content.
  EXPECT_FALSE(std::filesystem::is_symlink(destino));
  EXPECT_EQ(vqtest::LeiaArquivo(destino), "baixado");
}

TEST(ArquivoDownload, ANewAttemptEmptiesTheFileAndAnUnfinishedOneLeavesNothing) {
  vqtest::PastaTemporaria pasta;
  const std::string destino = pasta / "f.bin";
  {
    vq::TvqArquivoDownload arquivo(destino);
    ASSERT_TRUE(arquivo.Escreva("parcial", 7));
    // Reinicie drops the bytes written so far, so only "ok" reaches the destination.
    arquivo.Reinicie();
    ASSERT_TRUE(arquivo.Escreva("ok", 2));
    arquivo.Conclua();
  }
  EXPECT_EQ(vqtest::LeiaArquivo(destino), "ok");
  {
    vq::TvqArquivoDownload arquivo(pasta / "g.bin");
    ASSERT_TRUE(arquivo.Escreva("meio", 4));
  }
  // Sobras lists the folder's entries other than f.bin. None may remain: the object destroyed
  // without Conclua left neither g.bin nor a temporary file.
  EXPECT_EQ(vqtest::Sobras(pasta.Caminho(), "f.bin"), std::vector<std::string>{});
}

}  // namespace
