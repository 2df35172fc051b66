// Tests of the lock files shared by processes.
#include <filesystem>
#include <vector>

#include "platform/platform.h"
#include "vqtest.h"

namespace {

namespace fs = std::filesystem;
using vq::plat::TravaArquivo;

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
    ocupado = !TravaArquivo(arquivo, 0).Adquirida();
    if (!ocupado) vq::plat::Durma(5);
  }
  ASSERT_TRUE(ocupado);
  TravaArquivo trava(arquivo, 20000);
  EXPECT_TRUE(trava.Adquirida());
}

TEST(TravaArquivo, PathThatCannotBeALockFileIsAnError) {
  vqtest::PastaTemporaria pasta;
  fs::create_directory(pasta / "pasta.lock");
  std::vector<std::string> caminhos = {pasta / "pasta.lock", pasta / "no/such/dir/x.lock"};
  std::error_code ec;
  fs::create_symlink(pasta / "alvo", pasta / "link.lock", ec);
  // Windows lets only privileged users make links.
  if (!ec) caminhos.push_back(pasta / "link.lock");
  for (const std::string& caminho : caminhos)
    EXPECT_THROW(TravaArquivo(caminho, 0), vq::plat::ErroArquivo) << caminho;
  EXPECT_FALSE(vqtest::Existe(pasta / "alvo"));  // a planted link is not followed
}

}  // namespace
