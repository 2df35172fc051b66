// Tests of the loader's own steps in this process: station lines, the
// configuration values, and the start of the executor and of the client.
#include "loader/uvqUpdLoader.h"

#include <filesystem>
#include <regex>

#include "platform/platform.h"
#include "programas_teste.h"
#include "support/uvqUpdConfig.h"
#include "support/uvqUpdException.h"
#include "support/uvqUpdIni.h"
#include "support/uvqUpdTexto.h"
#include "support/uvqUpdUtil.h"
#include "vqtest.h"

namespace {

using vq::TvqUpdLoader;
namespace fs = std::filesystem;

// The executor and the client beside the loader, with the system's program suffix.
const std::string kExec = vqtest::Programa("vqExec");
// By default the loader looks for the client under this name in its own folder, as
// ClientPathFollowsTheLoadersOwnName checks.
const std::string kCliente = vqtest::Programa("VQLOADERQXAPP");

// The texts of the log without their timestamps.
std::vector<std::string> Textos(const vq::TvqUpdLog& log) {
  std::vector<std::string> r;
  // The dots match any separator, so the prefix (two digits, two, four, then two, two, two, then "
  // : ") is removed whatever date and time separators the system uses.
  static const std::regex carimbo(R"(^\d\d.\d\d.\d\d\d\d \d\d.\d\d.\d\d : )");
  // The pattern is anchored at the start, so lines without a timestamp pass through unchanged.
  for (const auto& l : log.Linhas()) r.push_back(std::regex_replace(l, carimbo, ""));
  return r;
}

// The lines of a saved log as a log, for Textos.
vq::TvqUpdLog DividaLinhasDoArquivo(const std::string& arquivo) {
  // Putting the saved lines into a log lets Textos strip their timestamps the same way it does for
  // a live log.
  vq::TvqUpdLog log;
  log.Include(arquivo);
  return log;
}

// Only a whole line counts as a match; a line that merely contains the text does not.
bool Contem(const std::vector<std::string>& linhas, const std::string& texto) {
  return std::find(linhas.begin(), linhas.end(), texto) != linhas.end();
}

// Each test works in a fresh folder from TesteComPasta.
class Loader : public vqtest::TesteComPasta {
 protected:
  void SetUp() override {
    TesteComPasta::SetUp();
    // XDG_RUNTIME_DIR is pointed at the test folder. The optional lets the variable be set only
    // after the base SetUp has made the folder.
    xdg_.emplace("XDG_RUNTIME_DIR", pasta_.Caminho());
  }
  void TearDown() override {
    // Clears the command line a test may have set, so later tests start with no arguments.
    vq::DefinaArgumentosLinhaComando({});
    TesteComPasta::TearDown();
  }

  // A program that writes its arguments, one per line, into <name>.args.
  void ProgramaQueAnota(const std::string& nome) { vqtest::Anotador(Arq(nome), nome); }
  // The arguments the program received (waits at most 10 s for them).
  std::vector<std::string> ArgumentosRecebidos(const std::string& nome) {
    std::string arq = Arq(nome + ".args");
    for (int i = 0; i < 1000 && !vqtest::Existe(arq); ++i) vq::plat::Durma(10);
    // The result is a placeholder that cannot equal real arguments, so EXPECT_EQ fails with a
    // readable value.
    if (!vqtest::Existe(arq)) return {"<not started>"};
    auto linhas = vq::DividaLinhas(vqtest::LeiaArquivo(arq));
    if (linhas.empty() || linhas.front() != nome) return {"<another program>"};
    linhas.erase(linhas.begin());
    return linhas;
  }

  std::optional<vqtest::AmbienteTemporario> xdg_;
};

TEST_F(Loader, CreateAndDestroyLinesAreSavedOnTopOfTheLogFile) {
  vqtest::GraveArquivo(Arq("log/vqVerify.log"), "linha antiga\r\n");
  // The program file carries the version note the loader reads.
  vq::plat::DefinaCaminhoExecutavel("");
  fs::copy_file(vq::plat::CaminhoExecutavel(), Arq("vqLoaderQX"));
  // Clearing the override first makes the copy come from the default executable path, not from a
  // path set earlier. The loader then reads its version from the copy.
  vq::plat::DefinaCaminhoExecutavel(Arq("vqLoaderQX"));
  {
    vq::TvqUpdIni ini;
    TvqUpdLoader loader(ini);
    EXPECT_EQ(loader.vqVersaoVqLoader(), "5.3.3.0");
    // The loader hands its own log to the ini object, so both write into the same log.
    EXPECT_EQ(ini.vqLog(), &loader.Log());
    auto linhas = Textos(loader.Log());
    std::vector<std::string> esperadas = {"#CREATE# TvqUpdLoader", "INICIO - Create...",
                                          " - Diretório de trabalho: " + pasta_.Caminho() + "/log/",
                                          " - Versao do VqLoader: 5.3.3.0", "FIM - Create"};
    EXPECT_EQ(linhas, esperadas);
  }
  // The file is converted from ANSI to UTF-8 before it is split, because lines such as the
  // working-directory one carry accented letters.
  auto arquivo = vq::DividaLinhas(vq::AnsiParaUtf8(vqtest::LeiaArquivo(Arq("log/vqVerify.log"))));
  ASSERT_GE(arquivo.size(), 12u);
  EXPECT_NE(arquivo[0].find("#CREATE# TvqUpdLoader"), std::string::npos);
  EXPECT_NE(arquivo[5].find("INICIO - Destroy..."), std::string::npos);
  EXPECT_NE(arquivo[6].find("FIM - Destroy..."), std::string::npos);
  EXPECT_NE(arquivo[7].find("#DESTROY# TvqUpdLoader"), std::string::npos);
  EXPECT_EQ(arquivo[8], "");
  EXPECT_EQ(arquivo[9], std::string(54, '='));
  EXPECT_EQ(arquivo[10], "");
  EXPECT_EQ(arquivo[11], "linha antiga");
}

TEST_F(Loader, LogFileBoundFromTheConfiguration) {
  // Five older runs of about 100 bytes, the newest (1) on top.
  std::string antigas;
  // Builds the old runs in the layout the loader writes. Each run is 94 bytes; each run after the
  // first is preceded by a 60-byte separator ("\r\n", 54 '=', "\r\n\r\n"). Five runs make 710
  // bytes.
  for (int r = 1; r <= 5; ++r)
    antigas += (r > 1 ? "\r\n" + std::string(54, '=') + "\r\n\r\n" : "") + "run antiga " + std::to_string(r) +
               std::string(80, '.') + "\r\n";
  const std::string invalido = " - Valor inválido em vqCFG.ini (VQUPDATE,TamanhoMaximoLogKB): ";
  struct Caso {
    std::string linha;  // in [VQUPDATE]
    bool limitado;      // to 1 KiB; otherwise the default of 2 MiB keeps everything
    std::string aviso;  // expected log line, empty for none
  } casos[] = {
      {"TamanhoMaximoLogKB=1", true, ""},
      {"", false, ""},
      {"TamanhoMaximoLogKB=2048", false, ""},
      {"TamanhoMaximoLogKB=abc", false, invalido + "\"abc\". Usando o padrão: 2048 KB."},
      {"TamanhoMaximoLogKB=0", false, invalido + "\"0\". Usando o padrão: 2048 KB."},
      {"TamanhoMaximoLogKB=-5", false, invalido + "\"-5\". Usando o padrão: 2048 KB."},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.linha);
    // The case line goes under [VQUPDATE] beside CdSistema=7. An empty line leaves the key absent,
    // so the default applies.
    vqtest::GraveArquivo(Arq("vqCFG.ini"), "[VQUPDATE]\r\nCdSistema=7\r\n" + c.linha + "\r\n");
    vqtest::GraveArquivo(Arq("log/vqVerify.log"), antigas);
    {
      vq::TvqUpdIni ini;
      // The loader writes its lines into the file when the scope ends, so the file is read after
      // this block.
      TvqUpdLoader loader(ini);
    }
    const std::string arquivo = vq::AnsiParaUtf8(vqtest::LeiaArquivo(Arq("log/vqVerify.log")));
    // The old runs begin right after this run's lines and the separator the loader adds.
    const std::size_t inicioAntigas = arquivo.find("run antiga 1");
    ASSERT_NE(inicioAntigas, std::string::npos);
    const auto textos = Textos(DividaLinhasDoArquivo(arquivo));
    // Without a warning, the key's name must not appear anywhere in the file.
    if (c.aviso.empty())
      EXPECT_EQ(arquivo.find("TamanhoMaximoLogKB"), std::string::npos);
    else
      EXPECT_TRUE(Contem(textos, c.aviso)) << arquivo;
    if (c.limitado) {
      EXPECT_LE(arquivo.size(), 1024u);
      EXPECT_EQ(arquivo.find("run antiga 5"), std::string::npos);
      // What stays of the older runs is their beginning, whole runs only.
      EXPECT_EQ(antigas.substr(0, arquivo.size() - inicioAntigas), arquivo.substr(inicioAntigas));
      // Example: if runs 1 to 3 remain, the kept prefix is 3×94 + 2×60 = 402 bytes, and antigas at
      // offset 402 begins "\r\n==". The cut therefore falls on a run boundary.
      EXPECT_EQ(antigas.compare(arquivo.size() - inicioAntigas, 4, "\r\n=="), 0);
    } else {
      // Unbounded cases keep the old runs byte for byte.
      EXPECT_EQ(arquivo.substr(inicioAntigas), antigas);
    }
  }
}

TEST_F(Loader, StationLinesInTheirOrder) {
  vq::TvqUpdIni ini;
  TvqUpdLoader loader(ini);
  // Lines already written by the constructor are counted and dropped, leaving only this call's
  // lines.
  std::size_t antes = loader.Log().Linhas().size();
  loader.AdicioneConfiguracaoEstacaoNoLog();
  auto linhas = Textos(loader.Log());
  linhas.erase(linhas.begin(), linhas.begin() + static_cast<long>(antes));
  // Exactly ten lines, in this order, including the doubled " - " prefix of the nested items.
  ASSERT_EQ(linhas.size(), 10u);
  EXPECT_EQ(linhas[0], "INICIO - AdicioneConfiguracaoEstacaoNoLog...");
  EXPECT_EQ(linhas[1], " - Verificando identificação da máquina local... ");
  EXPECT_EQ(linhas[2], " -  - IP : " + vq::IPLocal());
  EXPECT_EQ(linhas[3], " -  - Nome do computador : " + vq::NomeComputadorRede());
  EXPECT_EQ(linhas[4], " - Verificando nome do usuário");
  EXPECT_EQ(linhas[5], " -  - Usuário logado : " + vq::UsuarioLogado());
  EXPECT_EQ(linhas[6], " - Verificando configurações regionais");
  EXPECT_EQ(linhas[7], " -  - Configuracao de data : " + vq::plat::PadraoDataCurta());
  EXPECT_EQ(linhas[8], " -  - Configuracao de hora : " + vq::plat::PadraoHoraCurta());
  EXPECT_EQ(linhas[9], "FIM - AdicioneConfiguracaoEstacaoNoLog");
  // Guards against an empty date pattern, which would let the check on linhas[7] pass trivially.
  EXPECT_FALSE(vq::plat::PadraoDataCurta().empty());
}

TEST_F(Loader, ConfigurationValuesAndTheirErrors) {
  struct Caso {
    std::string vqupdate;  // the [VQUPDATE] lines
    std::string erro;      // expected message, empty when accepted
    // The error cases set only vqupdate and erro, so these defaults are never compared for them.
    int local = 0;
    int sistema = 0;
    bool pode = true;
  };
  // As the accepted cases show, a blank LocalUpdate gives 0, "$1F" gives 31, "0x10" gives 16, and
  // "+5" gives 5. PodeAtualizar is false for N or n and true for S or when absent. A value beyond
  // int, such as 99999999999, is rejected.
  const Caso casos[] = {
      {"CdSistema=7\r\n", "", 0, 7, true},
      {"LocalUpdate=\r\nCdSistema=7\r\n", "", 0, 7, true},
      {"LocalUpdate=   \r\nCdSistema=-1\r\nPodeAtualizar=N\r\n", "", 0, -1, false},
      {"LocalUpdate=12\r\nCdSistema=$1F\r\nPodeAtualizar=n\r\n", "", 12, 31, false},
      {"LocalUpdate=0x10\r\nCdSistema=+5\r\nPodeAtualizar=S\r\n", "", 16, 5, true},
      {"LocalUpdate=12a\r\nCdSistema=7\r\n",
       "Local de update é inválido. Esperado um número inteiro. Valor informado: \"12a\"."},
      {"LocalUpdate=1\r\n", "CdSistema é inválido. Esperado um número inteiro. Valor informado: \"\"."},
      {"CdSistema=sete\r\n", "CdSistema é inválido. Esperado um número inteiro. Valor informado: \"sete\"."},
      {"CdSistema=99999999999\r\n",
       "CdSistema é inválido. Esperado um número inteiro. Valor informado: \"99999999999\"."},
  };
  for (const auto& c : casos) {
    vqtest::GraveArquivo(Arq("vqCFG.ini"), "[VQUPDATE]\r\n" + c.vqupdate);
    vq::TvqUpdIni ini;
    TvqUpdLoader loader(ini);
    if (c.erro.empty()) {
      ASSERT_NO_THROW(loader.CarregueConfiguracoesDoINI()) << c.vqupdate;
      EXPECT_EQ(loader.vqCdLocalUpdate(), c.local) << c.vqupdate;
      EXPECT_EQ(loader.vqCdSistema(), c.sistema) << c.vqupdate;
      EXPECT_EQ(loader.vqPodeAtualizar(), c.pode) << c.vqupdate;
    } else {
      try {
        loader.CarregueConfiguracoesDoINI();
        ADD_FAILURE() << "accepted: " << c.vqupdate;
      } catch (const vq::TvqUpdException& e) {
        EXPECT_EQ(e.what(), c.erro);
        // The same message is also logged with the "EXCEPTION: " prefix before it is thrown.
        EXPECT_TRUE(Contem(Textos(loader.Log()), "EXCEPTION: " + c.erro));
        EXPECT_EQ(loader.vqCdSistema(), -1);  // nothing changed by a failed conversion
      }
    }
  }
}

TEST_F(Loader, ConfigurationLinesOfAnAcceptedFile) {
  vqtest::GraveArquivo(Arq("vqCFG.ini"),
                       "[VQUPDATE]\r\nCdSistema=7\r\nMaximoTentativasDownload=3\r\n"
                       "TempoEsperaSegundosNovaTentativaDownload=2\r\nEnderecoProxy=proxy.local\r\nPortaProxy=abc\r\n");
  vq::TvqUpdIni ini;
  TvqUpdLoader loader(ini);
  loader.CarregueConfiguracoesDoINI();
  auto linhas = Textos(loader.Log());
  for (const char* esperada :
       {"INICIO - CarregueConfiguracoesDoINI...", " - Carregando local update do vqCFG.ini...",
        " - Nenhum local update setado no vqCFG.ini. Usando local update default.",
        " - Carregando CdSistema do vqCFG.ini...", " - vqCFG.ini -> CdSistema (VQUPDATE,CdSistema): \"7\"",
        " - MaximoTentativasDownload: 3", " - TempoEsperaSegundosNovaTentativaDownload: 2 segundos",
        " - EnderecoProxy: proxy.local", " - PortaProxy: 0", "FIM - CarregueConfiguracoesDoINI"})
    EXPECT_TRUE(Contem(linhas, esperada)) << esperada;
}

// The folder has no vqCFG.ini, and the message names the file's full path in the working folder.
TEST_F(Loader, MissingConfigurationFile) {
  vq::TvqUpdIni ini;
  TvqUpdLoader loader(ini);
  try {
    loader.CarregueConfiguracoesDoINI();
    FAIL();
  } catch (const vq::TvqUpdException& e) {
    EXPECT_EQ(e.what(), "O arquivo \"" + pasta_.Caminho() + "/vqCFG.ini\" não existe.");
  }
}

TEST_F(Loader, ClientPathFollowsTheLoadersOwnName) {
  vq::TvqUpdIni ini;
  TvqUpdLoader loader(ini);
  EXPECT_EQ(loader.GetLocalAplicacao(), Arq(kCliente));
  // The client path is derived again on each call: the same loader gives a new path after the
  // executable path changes. In this case "meu.Loader.bin" leads to MEUAPP.
  vq::plat::DefinaCaminhoExecutavel(pasta_ / "meu.Loader.bin");
  EXPECT_EQ(loader.GetLocalAplicacao(), Arq(vqtest::Programa("MEUAPP")));
}

TEST_F(Loader, HandedOnArguments) {
  struct Caso {
    std::vector<std::string> argv;
    bool versionado;
    std::vector<std::string> executor;  // after the client path
    std::vector<std::string> cliente;   // after "vqUpdate"
    bool crc;
  };
  // "/check" counts only as the first argument, in any letter case, and is then dropped from what
  // both programs receive. Anywhere else it is passed on. versionado puts "-v" right after the
  // client path for the executor only.
  const Caso casos[] = {
      {{"/check", "-x"}, true, {"-v", "-x"}, {"-x"}, true},
      {{"/Check"}, false, {}, {}, true},
      {{"-x", "/CHECK"}, false, {"-x", "/CHECK"}, {"-x", "/CHECK"}, false},
      {{}, true, {"-v"}, {}, false},
      {{"com blanks", "b"}, false, {"com blanks", "b"}, {"com blanks", "b"}, false},
      // Quotes and backslashes arrive as they were given.
      {{"x\" \"-v", "", "a\\\"b", "trail\\", "\\\\srv\\d\\"}, true,
       {"-v", "x\" \"-v", "", "a\\\"b", "trail\\", "\\\\srv\\d\\"},
       {"x\" \"-v", "", "a\\\"b", "trail\\", "\\\\srv\\d\\"}, false},
  };
  ProgramaQueAnota(kExec);
  ProgramaQueAnota(kCliente);
  for (const auto& c : casos) {
    // Old .args files are removed, so ArgumentosRecebidos waits for this case's own start.
    fs::remove(Arq(kExec + ".args"));
    fs::remove(Arq(kCliente + ".args"));
    vq::DefinaArgumentosLinhaComando(c.argv);
    EXPECT_EQ(vq::VerificaCRCPelaLinhaComando(), c.crc);
    vq::TvqUpdIni ini;
    TvqUpdLoader loader(ini);
    loader.ExecuteAtualizacao(c.versionado);
    std::vector<std::string> executor{Arq(kCliente)};
    executor.insert(executor.end(), c.executor.begin(), c.executor.end());
    EXPECT_EQ(ArgumentosRecebidos(kExec), executor);
    loader.ExecuteSistema();
    std::vector<std::string> cliente{"vqUpdate"};
    cliente.insert(cliente.end(), c.cliente.begin(), c.cliente.end());
    EXPECT_EQ(ArgumentosRecebidos(kCliente), cliente);
  }
}

TEST_F(Loader, StartLinesOfTheExecutorAndTheClient) {
  ProgramaQueAnota(kExec);
  ProgramaQueAnota(kCliente);
  vq::DefinaArgumentosLinhaComando({"/check", "-x"});
  vq::TvqUpdIni ini;
  TvqUpdLoader loader(ini);
  loader.ExecuteAtualizacao(true);
  loader.ExecuteSistema();
  auto linhas = Textos(loader.Log());
  std::string cliente = Arq(kCliente);
  for (const std::string& esperada :
       {std::string("INICIO - ExecuteAtualizacao..."),
        std::string(" - Verificando se já não existe uma atualização em andamento..."),
        std::string(" - Nenhuma atualização em andamento"),
        " - Executando : \"" + Arq(kExec) + "\" - Params : \"\"" + cliente + "\" \"-v\" \"-x\"\"",
        std::string(" - Execução OK"), std::string("FIM - ExecuteAtualizacao"),
        " - Executando o sistema de: \"" + cliente + "\""})
    EXPECT_TRUE(Contem(linhas, esperada)) << esperada;
  ArgumentosRecebidos(kExec);
  ArgumentosRecebidos(kCliente);
}

TEST_F(Loader, ExecutorThatArrivedWithoutExecuteBitsIsStarted) {
#ifdef _WIN32
  GTEST_SKIP() << "execute bits are a Linux matter";
#endif
  ProgramaQueAnota(kExec);
  // Owner read and write plus group read, with no execute bit at all.
  fs::permissions(Arq(kExec), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  vq::TvqUpdIni ini;
  TvqUpdLoader loader(ini);
  loader.ExecuteAtualizacao(false);
  EXPECT_EQ(ArgumentosRecebidos(kExec), std::vector<std::string>{Arq(kCliente)});
  // Execute bits only where read bits were: nothing opened up to others.
  EXPECT_EQ(fs::status(Arq(kExec)).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec | fs::perms::group_read |
                fs::perms::group_exec);
}

TEST_F(Loader, ExecutorAtWorkRefusesTheUpdateButNotTheClient) {
  ProgramaQueAnota(kExec);
  ProgramaQueAnota(kCliente);
  // Held by another session or user: the marker of the installation.
  vq::plat::MarcadorInstalacao executor(vq::vqConfig().vqDiretorioTrabalho(), "TfvqUpdExecStatus");
  ASSERT_TRUE(executor.Adquirido());
  vq::TvqUpdIni ini;
  TvqUpdLoader loader(ini);
  try {
    loader.ExecuteAtualizacao(false);
    FAIL();
  } catch (const vq::TvqUpdException& e) {
    EXPECT_STREQ(e.what(),
                 "Não foi possível executar a atualização pois o sistema detectou que já existe uma atualização "
                 "em andamento.");
  }
  // The refused executor was never started.
  EXPECT_FALSE(vqtest::Existe(Arq(kExec + ".args")));
  loader.ExecuteSistema();
  // The client still starts, with only "vqUpdate" because no arguments were set.
  EXPECT_EQ(ArgumentosRecebidos(kCliente), std::vector<std::string>{"vqUpdate"});
}

TEST_F(Loader, MissingProgramsEndInTheirMessages) {
  vq::TvqUpdIni ini;
  TvqUpdLoader loader(ini);
#ifdef _WIN32
  const std::string semArquivo = vq::TextoErroSistema(2);  // the system's own text there
#else
  const std::string semArquivo = "No such file or directory (2)";
#endif
  try {
    loader.ExecuteAtualizacao(false);
    FAIL();
  } catch (const vq::TvqUpdException& e) {
    // The outer message quotes the inner one, which in turn quotes the path. The system's "file
    // not found" text comes last.
    EXPECT_EQ(e.what(), "Não foi possível executar a atualização pois ocorreu um erro ao executar o vqExec. Causa: "
                        "\"Erro ao executar o arquivo \"" +
                            Arq(kExec) + "\". Causa: " + semArquivo + "\".");
  }
  try {
    loader.ExecuteSistema();
    FAIL();
  } catch (const vq::TvqUpdException& e) {
    EXPECT_EQ(e.what(), "Não foi possível executar o sistema. Causa: \"Erro ao executar o arquivo \"" +
                            Arq(kCliente) + "\". Causa: " + semArquivo + "\".");
  }
}

}  // namespace
