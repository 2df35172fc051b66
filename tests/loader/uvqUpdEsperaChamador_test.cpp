// Tests of the wait for the calling application, with real processes running
// copies of a small program under the names and paths the wait looks for.
#include "loader/uvqUpdEsperaChamador.h"

#include <filesystem>
#include <stdexcept>

#include "platform/platform.h"
#include "programas_teste.h"
#include "support/uvqUpdException.h"
#include "vqtest.h"

namespace {

using vq::TvqUpdEsperaChamador;
namespace fs = std::filesystem;

class EsperaChamador : public vqtest::TesteComPasta {
 protected:
  // A program that sleeps, at the given place inside the folder (with the
  // system's program suffix), so that the process list shows exactly that path.
  std::string Programa(const std::string& relativo) {
    const std::string destino = Arq(vqtest::Programa(relativo));
    vqtest::Dorminhoco(destino);
    return destino;
  }
  std::unique_ptr<vq::plat::ProcessoFilho> Rode(const std::string& programa, const std::string& segundos = "30") {
    return std::make_unique<vq::plat::ProcessoFilho>(programa, std::vector<std::string>{segundos});
  }
};

TEST_F(EsperaChamador, ClientNotRunningReturnsAtOnceWithoutMessages) {
  std::string cliente = Programa("VQLOADERQXAPP");
  TvqUpdEsperaChamador espera(cliente);
  int mensagens = 0;
  espera.OnLog([&](const std::string&) { ++mensagens; });
  espera.AguardarAteEncerramentoAplicacao();
  EXPECT_EQ(mensagens, 0);
}

TEST_F(EsperaChamador, ClientStillRunningAfterEveryCycleRaisesAPlainException) {
  std::string cliente = Programa("VQLOADERQXAPP");
  auto processo = Rode(cliente);
  for (bool reticencias : {false, true}) {
    TvqUpdEsperaChamador espera(cliente);
    espera.TempoEspera(10);
    espera.CiclosEspera(4);
    espera.ColocarReticenciasEmMensagensLog(reticencias);
    std::vector<std::string> mensagens;
    espera.OnLog([&](const std::string& m) { mensagens.push_back(m); });
    try {
      espera.AguardarAteEncerramentoAplicacao();
      FAIL() << "no exception";
    } catch (const vq::TvqUpdException&) {
      FAIL() << "must not be the system's own exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(),
                   ("A aplicação '" + vqtest::Programa("VQLOADERQXAPP") + "' está em uso ou bloqueada por outra aplicação e não é possível "
                   "realizar a atualização.").c_str());
    }
    std::string esperada = std::string("Aguardando o encerramento da aplicação") + (reticencias ? "..." : "");
    EXPECT_EQ(mensagens, std::vector<std::string>(4, esperada));
  }
}

TEST_F(EsperaChamador, ReturnsOnceTheClientHasEnded) {
  std::string cliente = Programa("VQLOADERQXAPP");
  auto processo = Rode(cliente, "0.3");
  TvqUpdEsperaChamador espera(cliente);
  espera.TempoEspera(50);
  int mensagens = 0;
  espera.OnLog([&](const std::string&) {
    ++mensagens;
    processo->Espere(0);  // reap it, so it leaves the process list once ended
  });
  espera.AguardarAteEncerramentoAplicacao();  // at most 400 x 50 ms
  EXPECT_GE(mensagens, 1);
}

TEST_F(EsperaChamador, TheFileCountsNotThePathText) {
  // Windows folds every letter of a name, accented ones too; names differ by case on Linux.
  const bool semCaixa = vq::plat::kSeparador == '\\';
  struct Caso {
    std::string rodando;
    std::string procurado;
    bool conta;
    std::string outro;  // another file made under this name (relative), if any
  };
  const Caso casos[] = {
      {"app/VQLOADERQXAPP", "app/VQLOADERQXAPP", true, ""},
      {"outro/VQLOADERQXAPP", "app/VQLOADERQXAPP", false, ""},  // same name elsewhere
      {"App/vqLoaderQXApp", "APP/VQLOADERQXAPP", semCaixa, ""},
      {"pastá/VQLOADERQXAPP", "PASTÁ/VQLOADERQXAPP", semCaixa, ""},
      // Linux: a different file whose name differs only by case is not the client.
      {"b/vqloaderqxapp", "b/VQLOADERQXAPP", semCaixa, semCaixa ? "" : "b/VQLOADERQXAPP"},
  };
  for (const auto& c : casos) {
    if (!c.outro.empty()) Programa(c.outro);
    auto processo = Rode(Programa(c.rodando));
    EXPECT_EQ(TvqUpdEsperaChamador::ProcessoEmExecucao(Arq(vqtest::Programa(c.procurado))), c.conta)
        << c.rodando << " / " << c.procurado;
  }
}

TEST_F(EsperaChamador, ClientRunAsAScriptOrThroughALinkCounts) {
#ifdef _WIN32
  GTEST_SKIP() << "scripts started as programs, symbolic links and /proc are Linux matters";
#endif
  // A client that is a script: its interpreter runs it.
  const std::string script = Arq("app/VQLOADERQXAPP");
  vqtest::GraveArquivo(script, "#!/bin/sh\nsleep 30\n");
  fs::permissions(script, fs::perms::owner_all);
  // A client path that is a link to a program elsewhere.
  const std::string real = Programa("real/cliente");
  fs::create_directories(Arq("ln"));
  fs::create_symlink(real, Arq("ln/VQLOADERQXAPP"));
  // Links to the script and to its folder, as interpreters may be given them.
  fs::create_symlink(script, Arq("ln/script"));
  fs::create_symlink(Arq("app"), Arq("app-ln"));

  using Opcoes = vq::plat::ProcessoFilho::Opcoes;
  struct Caso {
    std::string nome;
    std::string programa;
    std::vector<std::string> args;
    std::string diretorio;  // relative to the folder
    std::string procurado;  // relative to the folder
    bool conta;
  };
  const Caso casos[] = {
      {"script started directly", script, {}, "", "app/VQLOADERQXAPP", true},
      {"script named to its interpreter", "/bin/sh", {"-e", script}, "", "app/VQLOADERQXAPP", true},
      {"script named relatively", "/bin/sh", {"./VQLOADERQXAPP"}, "app", "app/VQLOADERQXAPP", true},
      {"script with letters in another case (another name here)", script, {}, "", "APP/vqloaderqxapp", false},
      {"script elsewhere", script, {}, "", "outro/VQLOADERQXAPP", false},
      {"script through a link to it", "/bin/sh", {Arq("ln/script")}, "", "app/VQLOADERQXAPP", true},
      {"script through a link to its folder", "/bin/sh", {Arq("app-ln/VQLOADERQXAPP")}, "", "app/VQLOADERQXAPP", true},
      {"script named relatively in a linked folder", "/bin/sh", {"VQLOADERQXAPP"}, "app-ln", "app/VQLOADERQXAPP", true},
      {"started through a link", Arq("ln/VQLOADERQXAPP"), {"30"}, "", "ln/VQLOADERQXAPP", true},
      {"started through a relative link", "./ln/../ln/VQLOADERQXAPP", {"30"}, ".", "ln/VQLOADERQXAPP", true},
      // A program that only names the client among its arguments (the executor
      // does) is not the client.
      {"named by a program that is no interpreter", "/usr/bin/tail", {"-f", script}, "", "app/VQLOADERQXAPP", false},
  };
  for (const auto& c : casos) {
    Opcoes op;
    if (!c.diretorio.empty()) op.diretorio = Arq(c.diretorio);
    vq::plat::ProcessoFilho processo(c.programa, c.args, op);
    // Look once the child has become its program: the exec has set its
    // program file and its argument list (a bounded wait).
    const std::string proc = "/proc/" + std::to_string(processo.Pid());
    const auto proprio = fs::read_symlink("/proc/self/exe");
    auto pronto = [&] {
      std::error_code ec;
      auto exe = fs::read_symlink(proc + "/exe", ec);
      return !ec && exe != proprio && !vqtest::LeiaArquivo(proc + "/cmdline").empty();
    };
    for (int i = 0; i < 500 && !pronto(); ++i) vq::plat::Durma(10);
    const bool visto = TvqUpdEsperaChamador::ProcessoEmExecucao(Arq(c.procurado));
    EXPECT_EQ(visto, c.conta) << c.nome;
    EXPECT_FALSE(processo.Espere(0)) << c.nome << ": ended early";
  }
}

TEST_F(EsperaChamador, SingleStepTestByFileAccess) {
  std::string cliente = Programa("VQLOADERQXAPP");
  const auto tamanho = fs::file_size(cliente);
  {
    TvqUpdEsperaChamador espera(Arq("nao-existe"));
    EXPECT_TRUE(espera.ChamadorEncerrado());
  }
  {
    auto processo = Rode(cliente);
    TvqUpdEsperaChamador espera(cliente);
    espera.TempoEspera(1);
    espera.CiclosEspera(2);
    EXPECT_FALSE(espera.ChamadorEncerrado());  // a running program cannot be opened for writing
    EXPECT_FALSE(espera.ChamadorEncerrado());
    EXPECT_TRUE(espera.ChamadorEncerrado());  // cycles used up
  }
  TvqUpdEsperaChamador espera(cliente);
  espera.TempoEspera(1);
  EXPECT_TRUE(espera.ChamadorEncerrado());
  EXPECT_EQ(fs::file_size(cliente), tamanho);  // opening did not change it
}

}  // namespace
