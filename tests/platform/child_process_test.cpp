// Tests of the child processes, environment, program-file and regional-pattern
// parts of the platform layer that the loader and its tests use.
#include <filesystem>

#include "platform/platform.h"
#include "vqtest.h"

namespace {

namespace fs = std::filesystem;
using vq::plat::ProcessoFilho;

TEST(ProcessoFilho, ExitStatusOutputEnvironmentAndDirectory) {
  vqtest::PastaTemporaria pasta;
  vq::plat::DefinaVariavelAmbiente("VQ_TESTE_REMOVIDA", "sim");
  ProcessoFilho::Opcoes op;
  op.saida = pasta / "saida.txt";
  op.erros = pasta / "erros.txt";
  op.diretorio = pasta.Caminho();
  op.ambiente = {"VQ_TESTE_NOVA=valor com blanks"};
  op.remover = {"VQ_TESTE_REMOVIDA"};
  ProcessoFilho p("/bin/sh",
                  {"-c", "echo \"$VQ_TESTE_NOVA|${VQ_TESTE_REMOVIDA-ausente}|$(pwd)\"; echo erro >&2; exit 3"}, op);
  EXPECT_EQ(p.Espere(10000), std::optional<int>(3));
  EXPECT_EQ(vqtest::LeiaArquivo(op.saida), "valor com blanks|ausente|" + pasta.Caminho() + "\n");
  EXPECT_EQ(vqtest::LeiaArquivo(op.erros), "erro\n");
  EXPECT_EQ(vq::plat::VariavelAmbiente("VQ_TESTE_REMOVIDA"), std::optional<std::string>("sim"));  // ours untouched
  vq::plat::DefinaVariavelAmbiente("VQ_TESTE_REMOVIDA", std::nullopt);
  EXPECT_FALSE(vq::plat::VariavelAmbiente("VQ_TESTE_REMOVIDA"));
}

TEST(ProcessoFilho, StillRunningThenStoppedWithItsHelpers) {
  vqtest::PastaTemporaria pasta;
  // A shell that started a helper of its own: stopping must reach both.
  ProcessoFilho::Opcoes op;
  op.saida = pasta / "pid";
  auto p = std::make_unique<ProcessoFilho>("/bin/sh", std::vector<std::string>{"-c", "sleep 60 & echo $!; wait"}, op);
  EXPECT_FALSE(p->Espere(100));
  std::string ajudante;
  for (int i = 0; i < 200 && ajudante.find('\n') == std::string::npos; ++i) {
    vq::plat::Durma(10);
    ajudante = vqtest::LeiaArquivo(op.saida);
  }
  ASSERT_NE(ajudante.find('\n'), std::string::npos);
  std::string proc = "/proc/" + ajudante.substr(0, ajudante.find('\n'));
  EXPECT_TRUE(fs::exists(proc));
  p->Termine();
  EXPECT_EQ(p->Espere(0), std::optional<int>(128 + 15));  // ended by SIGTERM
  p.reset();
  for (int i = 0; i < 200 && fs::exists(proc + "/exe"); ++i) vq::plat::Durma(10);
  EXPECT_FALSE(fs::exists(proc + "/exe"));
}

TEST(ProcessoFilho, MissingProgramIsAClearError) {
  try {
    ProcessoFilho p("/nao/existe/programa", {});
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("/nao/existe/programa"), std::string::npos);
  }
}

TEST(ProcessoFilho, PeakMemoryIsTheChildsOwn) {
  // This process holds 64 MiB; a small child must not be charged with them.
  std::vector<char> grande(64 << 20, 'x');
  ProcessoFilho pequeno("/bin/true", {});
  ASSERT_EQ(pequeno.Espere(10000), std::optional<int>(0));
  EXPECT_LT(pequeno.MemoriaPicoKiB(), 16 * 1024);
  // A child that holds 32 MiB itself for a moment shows them.
  ProcessoFilho cheio("/bin/sh", {"-c", "x=$(head -c 33554432 /dev/zero | tr '\\0' x); sleep 0.3"});
  ASSERT_EQ(cheio.Espere(60000), std::optional<int>(0));
  EXPECT_GT(cheio.MemoriaPicoKiB(), 32 * 1024);
  EXPECT_EQ(grande[12345], 'x');
}

TEST(ProgramFiles, ExecuteBitsFollowReadBits) {
  vqtest::PastaTemporaria pasta;
  struct Caso {
    fs::perms antes, depois;
  };
  using P = fs::perms;
  const Caso casos[] = {
      {P::owner_read | P::owner_write, P::owner_read | P::owner_write | P::owner_exec},
      {P::owner_read | P::group_read | P::others_read, P::owner_read | P::group_read | P::others_read | P::owner_exec |
                                                           P::group_exec | P::others_exec},
      {P::owner_all, P::owner_all},
  };
  for (const auto& c : casos) {
    std::string f = pasta / "programa";
    vqtest::GraveArquivo(f, "#!/bin/sh\n");
    fs::permissions(f, c.antes);
    EXPECT_EQ(vq::plat::TorneExecutavel(f), 0);
    EXPECT_EQ(fs::status(f).permissions(), c.depois);
    fs::remove(f);
  }
  EXPECT_NE(vq::plat::TorneExecutavel(pasta / "nao-existe"), 0);
}

TEST(RegionalPatterns, CLocale) {
  auto anterior = vq::plat::VariavelAmbiente("LC_ALL");
  vq::plat::DefinaVariavelAmbiente("LC_ALL", "C");
  EXPECT_EQ(vq::plat::PadraoDataCurta(), "MM/dd/yy");
  EXPECT_EQ(vq::plat::PadraoHoraCurta(), "HH:mm:ss");
  if (anterior)
    vq::plat::DefinaVariavelAmbiente("LC_ALL", *anterior);
  else
    vq::plat::DefinaVariavelAmbiente("LC_ALL", std::nullopt);
}

}  // namespace
