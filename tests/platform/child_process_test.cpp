// Tests of the child processes, environment, program-file and regional-pattern
// parts of the platform layer that the loader and its tests use. POSIX runs
// /bin/sh; Windows runs a helper program of the tests (VQ_AJUDANTE).
#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>

#include "platform/platform.h"
#include "vqtest.h"

namespace {

namespace fs = std::filesystem;
using vq::plat::ProcessoFilho;

// Arguments with blanks, quotes, backslashes before quotes and at the end,
// empty and non-ASCII texts: each must reach the child as it is.
TEST(ProcessoFilho, EveryArgumentReachesTheChildIntact) {
  vqtest::PastaTemporaria pasta;
  const std::vector<std::string> argumentos = {
      "simples", "a b", "com \"aspas\"", "", "barra\\", "barra \\\" e aspas", "\\\\servidor\\pasta",
      "tab\tfim", "a\u00e7\u00e3o", "-x"};
  ProcessoFilho::Opcoes op;
  op.saida = pasta / "saida";
#ifdef _WIN32
  std::vector<std::string> args = {"args"};
  args.insert(args.end(), argumentos.begin(), argumentos.end());
  ProcessoFilho p(VQ_AJUDANTE, args, op);
#else
  std::vector<std::string> args = {"-c", "printf '%s\\n' \"$@\"", "sh"};
  args.insert(args.end(), argumentos.begin(), argumentos.end());
  ProcessoFilho p("/bin/sh", args, op);
#endif
  ASSERT_EQ(p.Espere(20000), std::optional<int>(0));
  std::string esperado;
  for (const auto& a : argumentos) esperado += a + "\n";
  EXPECT_EQ(vqtest::LeiaArquivo(op.saida), esperado);
}

#ifdef _WIN32

std::string Barras(std::string caminho) {
  std::replace(caminho.begin(), caminho.end(), '\\', '/');
  return caminho;
}

TEST(ProcessoFilho, ExitStatusOutputEnvironmentAndDirectory) {
  vqtest::PastaTemporaria pasta;
  vq::plat::DefinaVariavelAmbiente("VQ_TESTE_REMOVIDA", "sim");
  ProcessoFilho::Opcoes op;
  op.saida = pasta / "saida.txt";
  op.erros = pasta / "erros.txt";
  op.diretorio = pasta.Caminho();
  op.ambiente = {"VQ_TESTE_NOVA=valor com blanks"};
  op.remover = {"vq_teste_removida"};  // names of the environment ignore case here
  ProcessoFilho p(VQ_AJUDANTE, {"ambiente", "VQ_TESTE_NOVA", "VQ_TESTE_REMOVIDA"}, op);
  EXPECT_EQ(p.Espere(20000), std::optional<int>(3));
  EXPECT_EQ(Barras(vqtest::LeiaArquivo(op.saida)), "valor com blanks|ausente|" + Barras(pasta.Caminho()) + "\n");
  EXPECT_EQ(vqtest::LeiaArquivo(op.erros), "erro\n");
  EXPECT_EQ(vq::plat::VariavelAmbiente("VQ_TESTE_REMOVIDA"), std::optional<std::string>("sim"));  // ours untouched
  vq::plat::DefinaVariavelAmbiente("VQ_TESTE_REMOVIDA", std::nullopt);
  EXPECT_FALSE(vq::plat::VariavelAmbiente("VQ_TESTE_REMOVIDA"));
}

TEST(ProcessoFilho, StillRunningThenStoppedWithItsHelpers) {
  vqtest::PastaTemporaria pasta;
  // A child that started a helper of its own: stopping must reach both.
  ProcessoFilho::Opcoes op;
  op.saida = pasta / "pid";
  auto p = std::make_unique<ProcessoFilho>(VQ_AJUDANTE, std::vector<std::string>{"filho", "60000"}, op);
  EXPECT_FALSE(p->Espere(100));
  std::string ajudante;
  for (int i = 0; i < 1000 && ajudante.find('\n') == std::string::npos; ++i) {
    vq::plat::Durma(10);
    ajudante = vqtest::LeiaArquivo(op.saida);
  }
  ASSERT_NE(ajudante.find('\n'), std::string::npos);
  const HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(ajudante)));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(::WaitForSingleObject(h, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  p->Termine();
  EXPECT_EQ(p->Espere(0), std::optional<int>(128 + 15));  // as a termination signal on POSIX
  p.reset();
  EXPECT_EQ(::WaitForSingleObject(h, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
  ::CloseHandle(h);
}

TEST(ProcessoFilho, PeakMemoryIsTheChildsOwn) {
  // This process holds 64 MiB; a small child must not be charged with them.
  std::vector<char> grande(64 << 20, 'x');
  ProcessoFilho pequeno(VQ_AJUDANTE, {"saia", "0"});
  ASSERT_EQ(pequeno.Espere(20000), std::optional<int>(0));
  if (pequeno.MemoriaPicoKiB() == 0) GTEST_SKIP() << "the system does not report another process's peak working set";
  EXPECT_LT(pequeno.MemoriaPicoKiB(), 16 * 1024);
  ProcessoFilho cheio(VQ_AJUDANTE, {"memoria", "32"});
  ASSERT_EQ(cheio.Espere(60000), std::optional<int>(0));
  EXPECT_GT(cheio.MemoriaPicoKiB(), 32 * 1024);
  EXPECT_EQ(grande[12345], 'x');
}

TEST(ProgramFiles, ExecuteBitsFollowReadBits) {
  GTEST_SKIP() << "Windows has no execute bits: a program runs by its name";
}

TEST(RegionalPatterns, CLocale) {
  GTEST_SKIP() << "Windows takes the patterns from the user's regional settings, not from LC_ALL";
}

#else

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

#endif

// A pipe whose write end this process holds, inheritable as another
// thread's handle may be; the child must not keep it open.
class CanoHerdavel {
 public:
  CanoHerdavel() {
#ifdef _WIN32
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    ok_ = ::CreatePipe(&leitura_, &escrita_, &sa, 0) != 0;
#else
    int fds[2];
    ok_ = ::pipe(fds) == 0;  // no close-on-exec
    if (ok_) {
      leitura_ = fds[0];
      escrita_ = fds[1];
    }
#endif
  }
  ~CanoHerdavel() {
    FecheEscrita();
#ifdef _WIN32
    if (ok_) ::CloseHandle(leitura_);
#else
    if (ok_) ::close(leitura_);
#endif
  }
  bool Ok() const { return ok_; }
  void FecheEscrita() {
    if (!ok_ || escritaFechada_) return;
    escritaFechada_ = true;
#ifdef _WIN32
    ::CloseHandle(escrita_);
#else
    ::close(escrita_);
#endif
  }
  // Every write end is closed: the reader sees the end at once.
  bool SemEscritor() const {
#ifdef _WIN32
    DWORD disponivel = 0;
    return !::PeekNamedPipe(leitura_, nullptr, 0, nullptr, &disponivel, nullptr) &&
           ::GetLastError() == ERROR_BROKEN_PIPE;
#else
    pollfd p{leitura_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
#endif
  }

 private:
  bool ok_ = false;
  bool escritaFechada_ = false;
#ifdef _WIN32
  HANDLE leitura_ = nullptr, escrita_ = nullptr;
#else
  int leitura_ = -1, escrita_ = -1;
#endif
};

TEST(ProcessoFilho, OnlyTheStandardHandlesReachTheChild) {
  CanoHerdavel cano;
  ASSERT_TRUE(cano.Ok());
#ifdef _WIN32
  ProcessoFilho filho(VQ_AJUDANTE, {"durma", "20000"});
#else
  ProcessoFilho filho("/bin/sleep", {"20"});
#endif
  cano.FecheEscrita();
  EXPECT_TRUE(cano.SemEscritor());
  EXPECT_FALSE(filho.Espere(0));  // the check above ran while the child lived
  filho.Termine();
}

TEST(ProcessoFilho, MissingProgramIsAClearError) {
  const std::string programa = vq::plat::CaminhoLocal("/nao/existe/programa");
  try {
    ProcessoFilho p(programa, {});
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(programa), std::string::npos);
  }
}

}  // namespace
