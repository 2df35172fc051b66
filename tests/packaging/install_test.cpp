// `cmake --install` of this build: what lands where, for a plain prefix and for
// the /usr layout a Debian package stages under DESTDIR.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "vqtest.h"

namespace {

namespace fs = std::filesystem;
using vq::plat::ProcessoFilho;
using vqtest::PastaTemporaria;

// Runs cmake --install; the exit status, and what it printed in *saida.
int Instale(const PastaTemporaria& pasta, const std::string& prefixo, const std::string& destdir,
            std::string* saida = nullptr) {
  ProcessoFilho::Opcoes op;
  op.saida = pasta / "install.out";
  op.erros = pasta / "install.out";
  if (destdir.empty())
    op.remover = {"DESTDIR"};
  else
    op.ambiente = {"DESTDIR=" + destdir};
  ProcessoFilho cmake(VQ_CMAKE_COMMAND, {"--install", VQ_BINARY_DIR, "--prefix", prefixo}, op);
  const auto status = cmake.Espere(120000);
  if (saida) *saida = vqtest::LeiaArquivo(op.saida);
  return status.value_or(-1);
}

// Every file and folder under raiz, relative to it, sorted.
std::vector<std::string> Arvore(const std::string& raiz) {
  std::vector<std::string> nomes;
  for (const auto& e : fs::recursive_directory_iterator(raiz)) {
    if (e.is_directory() && !fs::is_empty(e.path())) continue;  // implied by what it holds
    nomes.push_back(fs::relative(e.path(), raiz).string() + (e.is_directory() ? "/" : ""));
  }
  std::sort(nomes.begin(), nomes.end());
  return nomes;
}

bool Executavel(const std::string& caminho) {
  struct stat st {};
  return ::stat(caminho.c_str(), &st) == 0 && (st.st_mode & 0111) == 0111;
}

struct Caso {
  const char* nome;
  bool comDestdir;      // staged under DESTDIR with prefix /usr, as a package is
  const char* etc;      // the configuration folder, relative to the staging root
  const char* unidade;  // the systemd unit's folder, relative to the staging root
};

void PrintTo(const Caso& c, std::ostream* os) { *os << c.nome; }

class Instalacao : public ::testing::TestWithParam<Caso> {};

TEST_P(Instalacao, ProgramasConfiguracaoEUnidade) {
  const Caso& c = GetParam();
  PastaTemporaria pasta;
  const std::string raiz = pasta / "raiz";
  // Installed files name paths as they are on the installed system.
  const std::string sistema = c.comDestdir ? "" : raiz;
  const std::string prefixo = sistema + "/usr";
  std::string saida;
  ASSERT_EQ(Instale(pasta, prefixo, c.comDestdir ? raiz : "", &saida), 0) << saida;

  // Only the four programs: no test-only programs, no benchmarks.
  std::vector<std::string> esperado{
      std::string(c.etc) + "/vqAppServer/requisitos/",
      std::string(c.etc) + "/vqAppServer/vqAppServer.ini",
      std::string(c.unidade) + "/vqAppServer.service",
      "usr/bin/vqAdmin",
      "usr/bin/vqAppServer",
      "usr/bin/vqExec",
      "usr/bin/vqLoaderQX",
  };
  std::sort(esperado.begin(), esperado.end());
  EXPECT_EQ(Arvore(raiz), esperado);
  for (const char* p : {"vqAdmin", "vqAppServer", "vqExec", "vqLoaderQX"})
    EXPECT_TRUE(Executavel(raiz + "/usr/bin/" + p)) << p;

  // The unit starts the installed server with the installed configuration.
  const std::string unidade = vqtest::LeiaArquivo(raiz + "/" + c.unidade + "/vqAppServer.service");
  const std::string execStart = "\nExecStart=" + prefixo + "/bin/vqAppServer --config " + sistema + "/" + c.etc +
                                "/vqAppServer/vqAppServer.ini\n";
  EXPECT_NE(unidade.find(execStart), std::string::npos) << unidade;
  EXPECT_NE(unidade.find("\nKillSignal=SIGTERM\n"), std::string::npos) << unidade;

  // The installed server accepts the installed configuration as it is
  // (--help after reading it: no port is opened).
  ProcessoFilho::Opcoes op;
  op.saida = pasta / "help.out";
  op.erros = pasta / "help.err";
  ProcessoFilho servidor(raiz + "/usr/bin/vqAppServer", {"--config", raiz + "/" + c.etc + "/vqAppServer/vqAppServer.ini", "--help"},
                         op);
  EXPECT_EQ(servidor.Espere(30000), 0) << vqtest::LeiaArquivo(op.erros);
}

INSTANTIATE_TEST_SUITE_P(Prefixos, Instalacao,
                         ::testing::Values(Caso{"Prefixo", false, "usr/etc", "usr/lib/systemd/system"},
                                           Caso{"PacoteEmUsr", true, "etc", "usr/lib/systemd/system"}),
                         [](const auto& info) { return std::string(info.param.nome); });

TEST(Reinstalacao, ConfiguracaoEditadaFica) {
  PastaTemporaria pasta;
  const std::string prefixo = pasta / "usr";
  ASSERT_EQ(Instale(pasta, prefixo, ""), 0);
  const std::string ini = prefixo + "/etc/vqAppServer/vqAppServer.ini";
  vqtest::GraveArquivo(ini, "[Servidor]\nPortaIP=9211\n");
  ASSERT_EQ(Instale(pasta, prefixo, ""), 0);
  EXPECT_EQ(vqtest::LeiaArquivo(ini), "[Servidor]\nPortaIP=9211\n");
}

}  // namespace
