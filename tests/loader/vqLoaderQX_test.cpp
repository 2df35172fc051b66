// Whole runs of the built vqLoaderQX in a temporary installation against the
// reference server vqAppServer on loopback. The client and the executor are
// small scripts that note the arguments they were started with.
#include <filesystem>
#include <atomic>
#include <thread>
#include <memory>
#include <regex>

#include "platform/platform.h"
#include "programas_teste.h"
#include "support/uvqUpdTexto.h"
#include "support/uvqUpdUtil.h"
#include "tela_virtual.h"
#include "vqtest.h"

namespace {

namespace fs = std::filesystem;
using vq::plat::ProcessoFilho;

// The test entry: the shipped loader with a short wait for the client.
using vqtest::Nativo;
const std::string kLoader = vqtest::ConstruidoAqui("tests/vqLoaderQXTeste");
const std::string kLoaderEnviado = vqtest::ConstruidoAqui("src/vqLoaderQX");
const std::string kAdmin = vqtest::ConstruidoAqui("tools/vqAdmin/vqAdmin");
// The pass phrase of the encrypted socket, on both sides.
const char* kFrase = "frase do socket criptografado dos testes";
// The file names in an installation: the loader, the client it starts, the executor.
const std::string kNomeLoader = vqtest::Programa("vqLoaderQX");
const std::string kCliente = vqtest::Programa("VQLOADERQXAPP");
const std::string kExec = vqtest::Programa("vqExec");
// The executor's key in the history.
const std::string kExecHistorico = ";" + vq::MaiusculasAnsi(kExec) + ";";


// The texts of a log without timestamps.
std::vector<std::string> SemCarimbo(const std::vector<std::string>& linhas) {
  static const std::regex carimbo(R"(^\d\d.\d\d.\d\d\d\d \d\d.\d\d.\d\d : )");
  std::vector<std::string> r;
  for (const auto& l : linhas) r.push_back(std::regex_replace(l, carimbo, ""));
  return r;
}

// Standard error without the carriage returns a Windows text stream adds.
std::string SemCR(std::string texto) {
#ifdef _WIN32
  texto.erase(std::remove(texto.begin(), texto.end(), '\r'), texto.end());
#endif
  return texto;
}

// A requirement row of version 4030.
struct Requisito {
  std::string objeto;
  std::string controle;
  std::string destino = "";
  std::string local1 = "";
  std::string local2 = "";
  std::string fl1 = "S", fl2 = "N", fl3 = "N";
  std::string acao = "1";
  std::string Linha(int sistema, int seq) const {
    return std::to_string(sistema) + ";" + std::to_string(seq) + ";" + objeto + ";" + destino + ";;" + controle + ";" +
           acao + ";" + local1 + ";;;;" + local2 + ";;" + fl1 + ";" + fl2 + ";" + fl3;
  }
};

struct Execucao {
  std::optional<int> status;
  std::string erros;                // standard error (headless task lines, message text)
  std::vector<std::string> log;     // newest run of log/vqVerify.log, without timestamps

  bool Tem(const std::string& linha) const { return std::find(log.begin(), log.end(), linha) != log.end(); }
  bool TemTrecho(const std::string& trecho) const {
    for (const auto& l : log)
      if (l.find(trecho) != std::string::npos) return true;
    return false;
  }
  // A line holds this path, whichever separators either side uses.
  bool TemCaminho(const std::string& trecho) const {
    auto barras = [](std::string t) {
      std::replace(t.begin(), t.end(), '\\', '/');
      return t;
    };
    for (const auto& l : log)
      if (barras(l).find(barras(trecho)) != std::string::npos) return true;
    return false;
  }
  // The lines appear in this order (others may lie between them).
  bool NaOrdem(const std::vector<std::string>& linhas) const {
    auto it = log.begin();
    for (const auto& l : linhas) {
      it = std::find(it, log.end(), l);
      if (it == log.end()) return false;
      ++it;
    }
    return true;
  }
};

class LoaderQX : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_ = pasta_ / "inst";
    run_ = pasta_ / "run";
    fs::create_directories(inst_);
    fs::create_directories(run_);
    fs::create_directories(pasta_ / "srv");
    fs::copy_file(kLoader, Inst(kNomeLoader));
    Script(Inst(kCliente), "cliente");
    Script(Inst(kExec), "executor antigo");
    vqtest::GraveArquivo(inst_ + "/bin/app.dat", "dados");
    vqtest::GraveArquivo(inst_ + "/bin/lib.dat", "biblioteca");
    vqtest::GraveArquivo(inst_ + "/bin/tela.dat", "tela");
    xdg_.emplace("XDG_RUNTIME_DIR", run_);
  }
  void TearDown() override {
    servidor_.reset();
  }

  // A program that writes "<who>" and its arguments, one per line, into <path>.args.
  static void Script(const std::string& caminho, const std::string& quem) { vqtest::Anotador(caminho, quem); }
  // A file of the installation.
  std::string Inst(const std::string& nome) const { return inst_ + "/" + nome; }

  // The lines a started program noted (waits at most 10 s); empty when it never ran.
  std::vector<std::string> Notado(const std::string& programa) {
    std::string arq = inst_ + "/" + programa + ".args";
    for (int i = 0; i < 1000 && !vqtest::Existe(arq); ++i) vq::plat::Durma(10);
    if (!vqtest::Existe(arq)) return {};
    return vq::DividaLinhas(vqtest::LeiaArquivo(arq));
  }
  bool FoiIniciado(const std::string& programa) { return vqtest::Existe(inst_ + "/" + programa + ".args"); }
  // The client, running: a copy of sleep under the client's name.
  std::unique_ptr<ProcessoFilho> ClienteEmExecucao() {
    const auto args = vqtest::Dorminhoco(Inst(kCliente));
    return std::make_unique<ProcessoFilho>(Inst(kCliente), args);
  }

  // The reference server (a Linux program on both builds) listening with one
  // kind of connection: "--ip" (plain socket), "--ips" (encrypted socket) or
  // "--http"; its address goes into vqCFG.ini under the key of that kind.
  void InicieServidor(const std::vector<std::string>& extras = {}, const std::string& tipo = "--ip") {
    chave_ = tipo == "--ips" ? "enderecoIPS" : tipo == "--http" ? "enderecoURL" : "enderecoIP";
    std::vector<std::string> args{tipo, "0", "--requisitos", pasta_ / "srv", "--log", pasta_ / "srv/calls.log"};
    if (tipo == "--ips") {
      vqtest::GraveArquivo(pasta_ / "srv/srv.ini", std::string("[Seguranca]\r\nFraseCriptografia=") + kFrase + "\r\n");
      args.insert(args.begin(), {"--config", pasta_ / "srv/srv.ini"});
    }
    args.insert(args.end(), extras.begin(), extras.end());
    ProcessoFilho::Opcoes op;
    op.saida = pasta_ / "srv/out.txt";
    op.erros = pasta_ / "srv/err.txt";
    servidor_ = std::make_unique<vqtest::ProcessoPar>(vqtest::ProgramaLinux("tools/vqAppServer/vqAppServer"), args, op);
    const std::string linha = chave_ + "=";
    for (int i = 0; i < 500 && endereco_.empty(); ++i) {  // at most 10 s
      if (vqtest::Existe(op.saida)) {
        for (const auto& l : vq::DividaLinhas(vqtest::LeiaArquivo(op.saida))) {
          if (l.rfind("GUIDServidor=", 0) == 0) guid_ = l.substr(13);
          if (l.rfind(linha, 0) == 0) endereco_ = l.substr(linha.size());
        }
      }
      if (endereco_.empty()) {
        ASSERT_FALSE(servidor_->Espere(20)) << "vqAppServer ended: " << vqtest::LeiaArquivo(op.erros);
      }
    }
    ASSERT_FALSE(endereco_.empty()) << "vqAppServer did not start";
  }

  void Requisitos(const std::vector<Requisito>& lista, int sistema = 7) {
    std::string texto;
    int seq = 1;
    for (const auto& r : lista) texto += r.Linha(sistema, seq++) + "\r\n";
    vqtest::GraveArquivo(pasta_ / ("srv/" + std::to_string(sistema) + ".txt"), texto);
  }

  // History records saying the objects are installed at these control numbers.
  void Historico(const std::vector<std::pair<std::string, std::string>>& objetos, int sistema = 7) {
    std::string nome = vq::MaiusculasAnsi(vq::NomeComputadorRede());
    std::string texto;
    for (const auto& [objeto, controle] : objetos)
      texto += std::to_string(sistema) + ";" + nome + ";" + vq::MaiusculasAnsi(objeto) + ";" + controle + ";1;;;\r\n";
    vqtest::GraveArquivo(inst_ + "/log/vqExec.hst", texto);
  }

  void Configuracao(const std::string& vqupdate = "CdSistema=7\r\n", const std::string& endereco = "") {
    std::string texto = "[VQUPDATE]\r\n" + vqupdate + "[Servidor]\r\nGUIDServidor=" + guid_ +
                        "\r\n" + chave_ + "=" + (endereco.empty() ? endereco_ : endereco) +
                        "\r\nTimeoutConexaoMS=2000\r\n";
    vqtest::GraveArquivo(inst_ + "/vqCFG.ini", texto);
  }

  // The history of an installation whose three files (TresArquivos) are current.
  void HistoricoAtual() { Historico({{kExec, "1"}, {"app.dat", "10"}, {"lib.dat", "20"}, {"tela.dat", "30"}}); }

  // A headless loader's run: its runtime folder, wait cycles and standard error.
  ProcessoFilho::Opcoes OpcoesLoader(const std::string& run, int ciclosEspera, const std::string& erros) {
    ProcessoFilho::Opcoes op;
    op.remover = {"DISPLAY"};
    op.ambiente = {"XDG_RUNTIME_DIR=" + run, "VQ_TESTE_CICLOS_ESPERA=" + std::to_string(ciclosEspera)};
#ifdef _WIN32
    op.ambiente.push_back("VQ_TESTE_SEM_TELA=1");  // the display is the test's own there
#endif
    op.ambiente.insert(op.ambiente.end(), ambienteExtra_.begin(), ambienteExtra_.end());
    op.erros = erros;
    return op;
  }

  Execucao Rode(const std::vector<std::string>& args = {}, int ciclosEspera = 3, const std::string& run = "") {
    ProcessoFilho::Opcoes op = OpcoesLoader(run.empty() ? run_ : run, ciclosEspera, pasta_ / "loader-stderr.txt");
    op.diretorio = pasta_.Caminho();
    ProcessoFilho loader(Inst(kNomeLoader), args, op);
    Execucao r;
    r.status = loader.Espere(90000);
    loader.Termine();
    r.erros = vqtest::Existe(op.erros) ? SemCR(vqtest::LeiaArquivo(op.erros)) : "";
    r.log = LogMaisNovo();
    return r;
  }

  std::vector<std::string> LogMaisNovo() {
    std::string arq = inst_ + "/log/vqVerify.log";
    if (!vqtest::Existe(arq)) return {};
    auto linhas = vq::DividaLinhas(vq::AnsiParaUtf8(vqtest::LeiaArquivo(arq)));
    auto div = std::find(linhas.begin(), linhas.end(), std::string(54, '='));
    if (div != linhas.end()) linhas.erase(div - 1, linhas.end());
    return SemCarimbo(linhas);
  }

  // Requirements of an installation whose three files are all current.
  std::vector<Requisito> TresArquivos() {
    return {{kExec, "1"}, {"app.dat", "10", "bin/"}, {"lib.dat", "20", "bin/"}, {"tela.dat", "30", "bin/"}};
  }

  vqtest::PastaTemporaria pasta_;
  std::vector<std::string> ambienteExtra_;  // more variables for the loader's runs
  std::string inst_, run_;
  std::unique_ptr<vqtest::ProcessoPar> servidor_;
  std::string guid_, endereco_;
  std::string chave_ = "enderecoIP";  // the key of the server's address in vqCFG.ini
  std::optional<vqtest::AmbienteTemporario> xdg_;
};

const char* kErroGeral = "Houve um erro durante o carregamento do sistema. ";

TEST_F(LoaderQX, UpToDateInstallationStartsTheClient) {
  InicieServidor();
  Requisitos(TresArquivos());
  HistoricoAtual();
  Configuracao();
  auto r = Rode({"/check", "-x", "com blanks", "x\" \"-v"});
  EXPECT_EQ(r.status, std::optional<int>(0)) << r.erros;
  EXPECT_EQ(Notado(kCliente), (std::vector<std::string>{"cliente", "vqUpdate", "-x", "com blanks", "x\" \"-v"}));
  EXPECT_FALSE(FoiIniciado(kExec));
  EXPECT_FALSE(vqtest::Existe(inst_ + "/log/vqVerify.lcm"));
  EXPECT_TRUE(r.NaOrdem({"#CREATE# TvqUpdLoader", "INICIO - Create...", "FIM - Create", "INICIO - Execute...",
                         " - O vqLoader não está executando. Executando o carregamento do sistema...",
                         "INICIO - AdicioneConfiguracaoEstacaoNoLog...", "FIM - AdicioneConfiguracaoEstacaoNoLog",
                         "INICIO - CarregueConfiguracoesDoINI...", "FIM - CarregueConfiguracoesDoINI",
                         " - Pode atualizar a estação", " - Sistema=7", " - Sistema genérico=-1",
                         " - Local update=0", " - Configurações do Loader OK",
                         "INICIO - ConfigurarConexaoServidorZe4...", " - Dados obtidos com sucesso.",
                         " - Requisitos OK",
                         "Aguardando o encerramento da aplicação \"" + Nativo(Inst(kCliente)) + "\"...",
                         "Aplicação encerrada", " - Criando oUpdVerificacao...",
                         " - (Verificação com checagem de integridade via CRC)", "INICIO - VerifiqueNecessidadeAtualizacao",
                         " - O sistema já está atualizado.",
                         " - Executando o sistema de: \"" + Nativo(Inst(kCliente)) + "\"", " - Execução OK",
                         "FIM - Execute", "INICIO - Destroy...", "FIM - Destroy...", "#DESTROY# TvqUpdLoader"}))
      << ::testing::PrintToString(r.log);
  // Headless, the tasks go to standard error.
  EXPECT_NE(r.erros.find("Buscando os requisitos do servidor de aplicação..."), std::string::npos) << r.erros;
  EXPECT_NE(r.erros.find("Parâmetros recebidos pelo vqLoader: /check -x com blanks x\" \"-v ..."), std::string::npos);
}

TEST_F(LoaderQX, OutdatedInstallationHandsTheChangesToTheExecutor) {
  InicieServidor({"--versionada"});
  Requisitos(TresArquivos());
  Historico({{kExec, "1"}, {"lib.dat", "20"}});
  Configuracao();
  auto r = Rode({"-x"});
  EXPECT_EQ(r.status, std::optional<int>(0)) << r.erros;
  EXPECT_EQ(Notado(kExec), (std::vector<std::string>{"executor antigo", Nativo(Inst(kCliente)), "-v", "-x"}));
  EXPECT_FALSE(FoiIniciado(kCliente));
  // The change records, in the order of the requirements; the requirements as the server sent them.
  auto alteracoes = vq::DividaLinhas(vqtest::LeiaArquivo(inst_ + "/log/vqVerify.lcm"));
  ASSERT_EQ(alteracoes.size(), 2u);
  EXPECT_EQ(alteracoes[0].rfind("7;2;app.dat;" + Nativo(inst_ + "/bin/app.dat") + ";", 0), 0u) << alteracoes[0];
  EXPECT_EQ(alteracoes[1].rfind("7;4;tela.dat;" + Nativo(inst_ + "/bin/tela.dat") + ";", 0), 0u) << alteracoes[1];
  EXPECT_EQ(vqtest::LeiaArquivo(inst_ + "/log/vqExec.req"), vqtest::LeiaArquivo(pasta_ / "srv/7.txt"));
  EXPECT_TRUE(r.NaOrdem({" - O Sistema deve ser atualizado. Atualizando o sistema...",
                         "INICIO - ExecuteAtualizacao...", " - Nenhuma atualização em andamento",
                         " - Executando : \"" + Nativo(Inst(kExec)) + "\" - Params : \"\"" + Nativo(Inst(kCliente)) +
                             "\" \"-v\" \"-x\"\"",
                         " - Execução OK", "FIM - ExecuteAtualizacao", "FIM - Execute"}))
      << ::testing::PrintToString(r.log);
}

TEST_F(LoaderQX, ExecutorIsReplacedFromTheSecondLocationWhenTheFirstFails) {
  InicieServidor();
  Script(pasta_ / ("loc2/" + kExec), "executor novo");
  auto requisitos = TresArquivos();
  requisitos[0] = Requisito{kExec, "2", "", pasta_ / "loc1/", pasta_ / "loc2/", "S", "S", "N"};
  Requisitos(requisitos);
  Historico({{kExec, "1"}, {"app.dat", "10"}, {"lib.dat", "20"}, {"tela.dat", "29"}});
  Configuracao();
#ifndef _WIN32
  // Every user of the installation runs it: its bits stay as they were.
  fs::permissions(Inst(kExec), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
#endif
  auto r = Rode();
  EXPECT_EQ(r.status, std::optional<int>(0)) << r.erros;
  EXPECT_EQ(vqtest::LeiaArquivo(Inst(kExec)), vqtest::LeiaArquivo(pasta_ / ("loc2/" + kExec)));
#ifndef _WIN32
  EXPECT_EQ(fs::status(Inst(kExec)).permissions(), fs::perms::owner_all | fs::perms::group_read |
                                                       fs::perms::group_exec | fs::perms::others_read |
                                                       fs::perms::others_exec);
#endif
  EXPECT_EQ(Notado(kExec), (std::vector<std::string>{"executor novo", Nativo(Inst(kCliente))}));
  EXPECT_TRUE(r.TemTrecho(Nativo(Inst(kExec)) + " desatualizado. Copiando a versão nova...")) << ::testing::PrintToString(r.log);
  // The executor never becomes a change record; the history knows its new number.
  auto alteracoes = vq::DividaLinhas(vqtest::LeiaArquivo(inst_ + "/log/vqVerify.lcm"));
  ASSERT_EQ(alteracoes.size(), 1u);
  EXPECT_NE(alteracoes[0].find("tela.dat"), std::string::npos);
  EXPECT_NE(vqtest::LeiaArquivo(inst_ + "/log/vqExec.hst").find(kExecHistorico + "2;"), std::string::npos);
}

TEST_F(LoaderQX, WorkstationThatMayNotBeUpdatedStartsTheClientWithoutTheServer) {
  // No server at all: the run must not need one.
  Configuracao("CdSistema=-1\r\nPodeAtualizar=N\r\n", "127.0.0.1:1");
  auto r = Rode({"a"});
  EXPECT_EQ(r.status, std::optional<int>(0)) << r.erros;
  EXPECT_EQ(Notado(kCliente), (std::vector<std::string>{"cliente", "vqUpdate", "a"}));
  EXPECT_TRUE(r.NaOrdem({" - Verificando se pode atualizar a estação...", " - Não pode atualizar a estação",
                         " - Executando o sistema de: \"" + Nativo(Inst(kCliente)) + "\"", " - Execução OK",
                         "FIM - Execute"}));
  EXPECT_FALSE(r.TemTrecho("ConfigurarConexaoServidorZe4"));
  EXPECT_FALSE(r.TemTrecho("Aguardando o encerramento"));
}

// Whole runs over each kind of connection to the reference server: the
// executor is replaced from an HTTP or an FTP location, and then, nothing
// else being due, the client is started with exactly the arguments the loader
// was given.
struct CasoConexao {
  std::string nome;
  std::string tipo;   // the server's listener
  std::string local;  // where the new executor lies: "Http" or "Ftp"
  std::string sucesso;  // the log line of the connection made
};

void PrintTo(const CasoConexao& c, std::ostream* os) { *os << c.nome; }

class LoaderQXConexao : public LoaderQX, public ::testing::WithParamInterface<CasoConexao> {};

TEST_P(LoaderQXConexao, ExecutorIsReplacedAndTheClientStartedWithItsArguments) {
  const CasoConexao& c = GetParam();
  std::unique_ptr<vqtest::ServidorFTPTeste> ftp;
  std::unique_ptr<vqtest::ServidoresHTTPTeste> http;
  std::string local, novo;
  if (c.local == "Ftp") {
    std::string motivo;
    ftp = vqtest::ServidorFTPNaPorta21({}, motivo);
    if (!ftp) GTEST_SKIP() << motivo;
    novo = ftp->Casa("anonimo") + "/upd/" + kExec;
    local = "FTP:127.0.0.1\\upd";
  } else {
    http = std::make_unique<vqtest::ServidoresHTTPTeste>();
    novo = http->Www(kExec);
    local = http->Url("http", "/arquivos/");
  }
  Script(novo, "executor novo");
  InicieServidor({}, c.tipo);
  auto requisitos = TresArquivos();
  requisitos[0] = Requisito{kExec, "2", "", local};
  Requisitos(requisitos);
  HistoricoAtual();
  Configuracao(c.tipo == "--ips" ? std::string("CdSistema=7\r\n[Seguranca]\r\nFraseCriptografia=") + kFrase + "\r\n"
                                 : std::string("CdSistema=7\r\n"));

  const std::vector<std::string> argumentos{"-x", "com blanks", "x\" \"-v", "c:\\pasta\\a b", "\"entre aspas\""};
  auto r = Rode(argumentos);
  EXPECT_EQ(r.status, std::optional<int>(0)) << r.erros << ::testing::PrintToString(r.log);
  EXPECT_TRUE(r.TemTrecho(c.sucesso + endereco_)) << ::testing::PrintToString(r.log);
  EXPECT_TRUE(r.Tem(" - Dados obtidos com sucesso.")) << ::testing::PrintToString(r.log);
  EXPECT_EQ(vqtest::LeiaArquivo(Inst(kExec)), vqtest::LeiaArquivo(novo));
  EXPECT_NE(vqtest::LeiaArquivo(inst_ + "/log/vqExec.hst").find(kExecHistorico + "2;"), std::string::npos);
  std::vector<std::string> esperado{"cliente", "vqUpdate"};
  esperado.insert(esperado.end(), argumentos.begin(), argumentos.end());
  EXPECT_EQ(Notado(kCliente), esperado);
  EXPECT_FALSE(FoiIniciado(kExec));
}

INSTANTIATE_TEST_SUITE_P(
    Tipos, LoaderQXConexao,
    ::testing::Values(
        CasoConexao{"SocketFromHttp", "--ip", "Http", "Conexão Socket normal estabelecida com sucesso no endereco "},
        CasoConexao{"EncryptedSocketFromHttp", "--ips", "Http",
                    "Conexão Socket Criptografado estabelecida com sucesso no endereco "},
        CasoConexao{"HttpFromHttp", "--http", "Http", "Conexão webconnection estabelecida com sucesso no endereco "},
        CasoConexao{"SocketFromFtp", "--ip", "Ftp", "Conexão Socket normal estabelecida com sucesso no endereco "}),
    [](const ::testing::TestParamInfo<CasoConexao>& i) { return i.param.nome; });

// The libraries a run opens, as the dynamic linker reports them: a start that
// needs no window, no transfer, no TLS and no CRC opens none of them.
TEST_F(LoaderQX, StartsThatNeedNoLibraryOpenNone) {
#ifdef _WIN32
  GTEST_SKIP() << "the dynamic linker's report of opened libraries (LD_DEBUG) exists only on Linux";
#endif
#ifndef VQ_LAZY_LIBS
  GTEST_SKIP() << "this build links every library at start";
#endif
  InicieServidor();
  Requisitos(TresArquivos());
  HistoricoAtual();
  const std::string depuracao = pasta_ / "ld";
  fs::create_directories(depuracao);
  // One file per process: the loader's is the one that names it.
  ambienteExtra_ = {"LD_DEBUG=files", "LD_DEBUG_OUTPUT=" + depuracao + "/p"};
  struct Caso {
    std::string nome, vqupdate, endereco;
  };
  for (const Caso& c : {Caso{"may not update", "CdSistema=-1\r\nPodeAtualizar=N\r\n", "127.0.0.1:1"},
                        Caso{"up to date over TCP", "CdSistema=7\r\n", ""}}) {
    SCOPED_TRACE(c.nome);
    fs::remove_all(depuracao);
    fs::create_directories(depuracao);
    Configuracao(c.vqupdate, c.endereco);
    auto r = Rode();
    EXPECT_EQ(r.status, std::optional<int>(0)) << r.erros;
    EXPECT_EQ(Notado(kCliente), (std::vector<std::string>{"cliente", "vqUpdate"}));
    std::string loader;
    for (const auto& f : fs::directory_iterator(depuracao)) {
      std::string texto = vqtest::LeiaArquivo(f.path().string());
      if (texto.find("needed by " + Inst(kNomeLoader)) != std::string::npos) loader = texto;
    }
    ASSERT_FALSE(loader.empty()) << "no report of the loader's libraries";
    std::vector<std::string> nenhuma = {"libX11", "libfltk", "libcurl", "libssl", "libcrypto", "libisal", "libarchive"};
#ifdef VQ_RUNTIME_ESTATICO
    nenhuma.push_back("libstdc++");
#endif
    for (const auto& lib : nenhuma)
      EXPECT_EQ(loader.find(lib), std::string::npos) << lib << " opened:\n" << loader;
    fs::remove(Inst(kCliente + ".args"));
  }
}

// Runs that end in the error path: exit status 1, nothing started, the reason
// in the log and on standard error.
struct CasoErro {
  std::string nome;
  std::string vqupdate;
  bool semConfiguracao = false;
  bool semRequisitos = false;
  std::string endereco;
  std::string mensagem;
};

void PrintTo(const CasoErro& c, std::ostream* os) { *os << c.nome; }

class LoaderQXErro : public LoaderQX, public ::testing::WithParamInterface<CasoErro> {};

TEST_P(LoaderQXErro, EndsInTheErrorPath) {
  const CasoErro& c = GetParam();
  InicieServidor();
  if (!c.semRequisitos) Requisitos(TresArquivos());
  HistoricoAtual();
  if (!c.semConfiguracao) Configuracao(c.vqupdate, c.endereco);
  std::string mensagem = c.mensagem;
  if (mensagem.find("%CFG%") != std::string::npos) mensagem.replace(mensagem.find("%CFG%"), 5, Nativo(Inst("vqCFG.ini")));
  auto r = Rode();
  EXPECT_EQ(r.status, std::optional<int>(1));
  EXPECT_NE(r.erros.find(kErroGeral + mensagem), std::string::npos) << r.erros;
  EXPECT_NE(r.erros.find("Erro ao carregar o sistema.\nFavor entrar em contato com o administrador do sistema...."),
            std::string::npos)
      << r.erros;
  EXPECT_TRUE(r.TemTrecho(mensagem)) << ::testing::PrintToString(r.log);
  EXPECT_TRUE(r.NaOrdem({"FIM - Execute", "#DESTROY# TvqUpdLoader"}));
  EXPECT_FALSE(FoiIniciado(kCliente));
  EXPECT_FALSE(FoiIniciado(kExec));
}

INSTANTIATE_TEST_SUITE_P(
    Casos, LoaderQXErro,
    ::testing::Values(
        CasoErro{"MissingConfiguration", "", true, false, "", "O arquivo \"%CFG%\" não existe."},
        CasoErro{"InvalidCdSistema", "CdSistema=7x\r\n", false, false, "",
                 "CdSistema é inválido. Esperado um número inteiro. Valor informado: \"7x\"."},
        CasoErro{"EmptyCdSistema", "CdSistema=\r\n", false, false, "",
                 "CdSistema é inválido. Esperado um número inteiro. Valor informado: \"\"."},
        CasoErro{"NegativeCdSistema", "CdSistema=-1\r\n", false, false, "",
                 "O código do sistema está vazio. Verifique se ele foi configurado no arquivo vqCfg.ini"},
        CasoErro{"InvalidLocalUpdate", "LocalUpdate=12a\r\nCdSistema=7\r\n", false, false, "",
                 "Local de update é inválido. Esperado um número inteiro. Valor informado: \"12a\"."},
        CasoErro{"EmptyRequirements", "CdSistema=7\r\n", false, true, "",
                 "Os dados necessários para verificar se o sistema está atualizado estão vazios. Causa: "
                 "Desconhecida. Sistema: \"7\"."}),
    [](const ::testing::TestParamInfo<CasoErro>& i) { return i.param.nome; });

TEST_F(LoaderQX, FullDiskAtStartEndsInTheErrorPath) {
#ifdef _WIN32
  GTEST_SKIP() << "a small disk of its own (tmpfs) is mounted only on Linux";
#endif
  // The installation on a small disk of its own, filled up: the safety copy
  // of the configuration cannot be written.
  vqtest::DiscoPequeno disco(static_cast<std::size_t>(fs::file_size(kLoader)) + (4 << 20));
  if (!disco.Montado()) GTEST_SKIP() << "no privilege to mount a small file system";
  inst_ = disco.Caminho();
  fs::copy_file(kLoader, Inst(kNomeLoader));
  Script(Inst(kCliente), "cliente");
  fs::create_directories(inst_ + "/log");
  guid_ = "{G}";
  Configuracao("CdSistema=7\r\n", "127.0.0.1:1");
  disco.Encha();

  auto r = Rode();

  EXPECT_EQ(r.status, std::optional<int>(1));
  const std::string causa = "Erro na verificação de integridade do arquivo de configuração. Causa: ";
  EXPECT_NE(r.erros.find(kErroGeral + causa), std::string::npos) << r.erros;
  EXPECT_NE(r.erros.find("CopiaSeguranca.txt"), std::string::npos) << r.erros;
  // No room for the log either: what could not be saved is said on standard error.
  EXPECT_NE(r.erros.find("vqVerify.log: "), std::string::npos) << r.erros;
  EXPECT_FALSE(FoiIniciado(kCliente));
  // No half-written copy or temporary file is left behind.
  auto sobras = vqtest::Sobras(inst_, kNomeLoader);
  std::sort(sobras.begin(), sobras.end());
  EXPECT_EQ(sobras, (std::vector<std::string>{kCliente, "enchimento", "log", "vqCFG.ini"}));
}

TEST_F(LoaderQX, AWorkingFolderThatIsALinkIsRefusedAndNothingIsWrittenThrough) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows lets only privileged users make links";
#else
  Configuracao();
  fs::create_directories(pasta_ / "fora");
  fs::remove_all(inst_ + "/log");
  fs::create_symlink(pasta_ / "fora", inst_ + "/log");
  auto r = Rode();
  EXPECT_EQ(r.status, std::optional<int>(1));
  EXPECT_NE(r.erros.find("The working directory \"" + inst_ + "/log/\" is a symbolic link and is not used."),
            std::string::npos)
      << r.erros;
  EXPECT_TRUE(fs::is_empty(pasta_ / "fora"));
  EXPECT_FALSE(FoiIniciado(kCliente));
#endif
}

TEST_F(LoaderQX, AnOversizedConfigurationIsRefusedByItsSizeNotReadWhole) {
  // 200 MiB, almost all of it a hole on the disk.
  vqtest::GraveArquivo(Inst("vqCFG.ini"), "[VQUPDATE]\r\nCdSistema=7\r\n[Servidor]\r\nGUIDServidor={G}\r\n");
  fs::resize_file(Inst("vqCFG.ini"), 200u << 20);
  ProcessoFilho::Opcoes op = OpcoesLoader(run_, 3, pasta_ / "loader-stderr.txt");
  ProcessoFilho loader(Inst(kNomeLoader), {}, op);
  EXPECT_EQ(loader.Espere(60000), std::optional<int>(1));
  EXPECT_LT(loader.MemoriaPicoKiB(), 100 * 1024) << "KiB";
  EXPECT_FALSE(FoiIniciado(kCliente));
}

// Terminal servers: one user's error box, left open, must not keep another
// session of the installation from its start.
TEST_F(LoaderQX, AnErrorBoxLeftOpenDoesNotStopAnotherSessionsStart) {
#ifdef _WIN32
  GTEST_SKIP() << "the modal window is shown on the Linux build's virtual display";
#else
  vqtest::TelaVirtual tela;
  ASSERT_FALSE(tela.Display().empty()) << "Xvfb did not start";
  Configuracao("CdSistema=7\r\n", "127.0.0.1:1");
  ProcessoFilho::Opcoes op = OpcoesLoader(run_, 3, pasta_ / "a-stderr.txt");
  op.remover.clear();
  op.ambiente.push_back("DISPLAY=" + tela.Display());
  ProcessoFilho a(Inst(kNomeLoader), {}, op);
  // Its window stays open on the error once the markers are let go.
  bool solto = false;
  for (int i = 0; i < 400 && !solto; ++i) {
    vq::plat::Durma(50);
    solto = vqtest::Existe(inst_ + "/log/TfvqUpdLoaderStatus.lock") &&
            !vq::plat::MarcadorInstalacao::Existe(inst_ + "/log", "TfvqUpdLoaderStatus");
  }
  ASSERT_TRUE(solto);
  EXPECT_FALSE(a.Espere(0)) << "the first loader did not wait in its error box";
  fs::create_directories(pasta_ / "run2");
  fs::permissions(pasta_ / "run2", fs::perms::owner_all);
  auto r = Rode({}, 3, pasta_ / "run2");
  EXPECT_EQ(r.status, std::optional<int>(1));
  EXPECT_TRUE(r.Tem(" - O vqLoader não está executando. Executando o carregamento do sistema...")) << r.erros;
  a.Termine();
#endif
}

TEST_F(LoaderQX, ServerUnreachableEndsInTheErrorPath) {
  Configuracao("CdSistema=7\r\n", "127.0.0.1:1");
  // A replacement of the executor cut between its two renames left only its
  // copy: put back whatever the server does.
  const std::string antigo = vqtest::LeiaArquivo(Inst(kExec));
  fs::rename(Inst(kExec), Inst("_" + kExec));
  auto r = Rode();
  EXPECT_EQ(vqtest::LeiaArquivo(Inst(kExec)), antigo);
  EXPECT_FALSE(vqtest::Existe(Inst("_" + kExec)));
  EXPECT_TRUE(r.TemTrecho("(substituição interrompida)")) << ::testing::PrintToString(r.log);
  EXPECT_EQ(r.status, std::optional<int>(1));
  EXPECT_NE(r.erros.find(kErroGeral), std::string::npos) << r.erros;
  EXPECT_TRUE(r.TemTrecho("INICIO - ConfigurarConexaoServidorZe4..."));
  EXPECT_FALSE(r.Tem(" - Dados obtidos com sucesso."));
  EXPECT_FALSE(FoiIniciado(kCliente));
  EXPECT_FALSE(FoiIniciado(kExec));
}

TEST_F(LoaderQX, NoLocationAvailableShowsItsOwnMessageAsTheTask) {
  InicieServidor();
  auto requisitos = TresArquivos();
  requisitos[1].fl1 = "N";
  Requisitos(requisitos);
  Historico({{kExec, "1"}, {"lib.dat", "20"}, {"tela.dat", "30"}});
  Configuracao();
  auto r = Rode();
  EXPECT_EQ(r.status, std::optional<int>(1));
  const std::string indisponivel =
      "O servidor de atualização não está disponível. \nPor favor espere alguns minutos e tente novamente mais tarde.";
  EXPECT_NE(r.erros.find(indisponivel + "...\n"), std::string::npos) << r.erros;  // the task
  EXPECT_EQ(r.erros.find("Favor entrar em contato com o administrador"), std::string::npos);
  EXPECT_TRUE(r.TemTrecho("EXCEPTION: O servidor de atualização não está disponível. "));
  EXPECT_FALSE(FoiIniciado(kExec));
}

TEST_F(LoaderQX, AnExecutorAtWorkInTheInstallationIsWaitedForThenTheClientStartsWithoutTheUpdate) {
  InicieServidor();
  Requisitos(TresArquivos());
  // Another session's executor, with a journal of its own in the folder: never touched.
  const std::string jornal = "vqExec-jornal 1\nESTADO\tAPLICANDO\n";
  struct Caso {
    const char* nome;
    bool atualiza;  // whether the other executor ends while the loader waits for it
  };
  for (const Caso c : {Caso{"held for the whole wait", false}, Caso{"ends during the wait", true}}) {
    SCOPED_TRACE(c.nome);
    fs::remove(Inst(kExec + ".args"));
    fs::remove(Inst(kCliente + ".args"));
    fs::remove(pasta_ / "loader-stderr.txt");
    Historico({{kExec, "1"}});
    Configuracao("CdSistema=7\r\nTempoEsperaEmUsoSegundos=" + std::string(c.atualiza ? "30" : "1") + "\r\n");
    vqtest::GraveArquivo(inst_ + "/log/vqExec.jrn", jornal);
    // A marker of another installation, in another session, does not matter here.
    fs::create_directories(pasta_ / "outra/log");
    vq::plat::MarcadorInstalacao outra(pasta_ / "outra/log", "TfvqUpdLoaderStatus");
    // The other executor: one thread takes and lets go its marker (a Windows
    // mutex belongs to the thread that took it).
    std::atomic<bool> tomado{false}, fimDaExecucao{false};
    std::thread outroExecutor([&] {
      vq::plat::MarcadorInstalacao executor(inst_ + "/log", "TfvqUpdExecStatus");
      tomado = executor.Adquirido();
      for (int i = 0; i < 3000 && !fimDaExecucao; ++i) {
        vq::plat::Durma(10);
        // Ends once the loader says it waits for it.
        if (c.atualiza && vqtest::Existe(pasta_ / "loader-stderr.txt") &&
            vqtest::LeiaArquivo(pasta_ / "loader-stderr.txt").find("Aguardando a atualização em andamento") !=
                std::string::npos) {
          fs::remove(inst_ + "/log/vqExec.jrn");
          break;
        }
      }
    });
    for (int i = 0; i < 1000 && !tomado; ++i) vq::plat::Durma(5);
    if (!tomado) {
      fimDaExecucao = true;
      outroExecutor.join();
      FAIL() << "the other executor's marker";
    }
    auto r = Rode();
    fimDaExecucao = true;
    outroExecutor.join();
    EXPECT_EQ(r.status, std::optional<int>(0)) << r.erros;
    EXPECT_TRUE(r.TemTrecho("Uma atualização está em andamento nesta instalação (outra sessão ou usuário).")) << r.erros;
    if (c.atualiza) {
      EXPECT_TRUE(r.Tem(" - A atualização em andamento terminou.")) << ::testing::PrintToString(r.log);
      EXPECT_FALSE(Notado(kExec).empty());
      EXPECT_FALSE(FoiIniciado(kCliente));
    } else {
      EXPECT_TRUE(r.Tem(" - A atualização em andamento em outra sessão não terminou a tempo. O sistema será executado "
                        "sem atualizar."))
          << ::testing::PrintToString(r.log);
      EXPECT_EQ(Notado(kCliente), (std::vector<std::string>{"cliente", "vqUpdate"}));
      EXPECT_FALSE(FoiIniciado(kExec));
      EXPECT_EQ(vqtest::LeiaArquivo(inst_ + "/log/vqExec.jrn"), jornal);
    }
  }
}

TEST_F(LoaderQX, ClientStillRunningPastTheWait) {
  InicieServidor();
  Requisitos(TresArquivos());
  Configuracao();
  auto cliente = ClienteEmExecucao();
  auto r = Rode({}, 3);
  EXPECT_EQ(r.status, std::optional<int>(1));
  const std::string msg = "A aplicação '" + kCliente + "' está em uso ou bloqueada por outra aplicação e não é possível "
                          "realizar a atualização.";
  EXPECT_TRUE(r.Tem(" - Erro: " + std::string(kErroGeral) + msg)) << ::testing::PrintToString(r.log);
  EXPECT_NE(r.erros.find("Aguardando o encerramento da aplicação..."), std::string::npos);
  EXPECT_FALSE(r.Tem("Aplicação encerrada"));
  EXPECT_FALSE(FoiIniciado(kExec));
}

TEST_F(LoaderQX, OnADisplayTheStatusWindowShowsWhileTheLoaderWaits) {
  vqtest::TelaVirtual tela;
  ASSERT_FALSE(tela.Display().empty()) << "Xvfb did not start";
  InicieServidor();
  Requisitos(TresArquivos());
  HistoricoAtual();
  Configuracao();
  auto cliente = ClienteEmExecucao();
  ProcessoFilho::Opcoes op;
  op.ambiente = {"XDG_RUNTIME_DIR=" + run_, "VQ_TESTE_CICLOS_ESPERA=100", "DISPLAY=" + tela.Display()};
  op.erros = pasta_ / "loader-stderr.txt";
  ProcessoFilho loader(Inst(kNomeLoader), {}, op);
#ifdef _WIN32
  // The X11 class of a window is Wine's own there: the window is found by its Windows class.
  bool vista = false;
  for (int i = 0; i < 100 && !vista; ++i) {  // at most ~10 s
    vq::plat::Durma(100);
    vista = vq::plat::MarcadorInstancia::Existe("TfvqUpdLoaderStatus");
  }
  EXPECT_TRUE(vista) << "DISPLAY=" << tela.Display() << "\nXvfb: " << tela.Registro();
#else
  std::string janelas;
  for (int i = 0; i < 100 && janelas.find("TfvqUpdLoaderStatus") == std::string::npos; ++i) {  // at most ~10 s
    vq::plat::Durma(100);
    janelas = tela.Janelas();
  }
  EXPECT_NE(janelas.find("\"Carregando o Sistema\": (\"TfvqUpdLoaderStatus\" \"TfvqUpdLoaderStatus\")  448x265"),
            std::string::npos)
      << janelas << "\nDISPLAY=" << tela.Display() << "\nXvfb: " << tela.Registro();
#endif
  // The client ends: the loader goes on, starts it and closes its window.
  cliente.reset();
  EXPECT_EQ(loader.Espere(60000), std::optional<int>(0)) << vqtest::LeiaArquivo(op.erros);
#ifdef _WIN32
  EXPECT_FALSE(vq::plat::MarcadorInstancia::Existe("TfvqUpdLoaderStatus"));
#else
  EXPECT_EQ(tela.Janelas().find("TfvqUpdLoaderStatus"), std::string::npos);
#endif
  // With a window the tasks do not go to standard error (the restarted client,
  // a copy of sleep, complains there about its arguments).
  EXPECT_EQ(vqtest::LeiaArquivo(op.erros).find("Carregando o sistema"), std::string::npos);
}

// A second loader on the same installation: from the same session (same
// runtime folder) or from another session (its own runtime folder).
class LoaderQXSegundo : public LoaderQX, public ::testing::WithParamInterface<bool> {};

TEST_P(LoaderQXSegundo, SecondLoaderIsRefusedWhileTheFirstRuns) {
  const bool outraSessao = GetParam();
#ifdef _WIN32
  if (outraSessao) GTEST_SKIP() << "a session of its own is a runtime folder only on Linux";
#endif
  const std::string runSegundo = pasta_ / "run2";
  fs::create_directories(runSegundo);
  InicieServidor();
  Requisitos(TresArquivos());
  HistoricoAtual();
  Configuracao();
  // The first loader waits for a running client and holds its marker meanwhile.
  auto cliente = ClienteEmExecucao();
  const ProcessoFilho::Opcoes op = OpcoesLoader(run_, 100, pasta_ / "first-stderr.txt");
  ProcessoFilho primeiro(Inst(kNomeLoader), {}, op);
  for (int i = 0; i < 500 && !vq::plat::MarcadorInstancia::Existe("TfvqUpdLoaderStatus"); ++i) vq::plat::Durma(20);
  ASSERT_TRUE(vq::plat::MarcadorInstancia::Existe("TfvqUpdLoaderStatus"));

  auto segundo = Rode({}, 3, outraSessao ? runSegundo : run_);
  EXPECT_EQ(segundo.status, std::optional<int>(0));
  EXPECT_TRUE(segundo.NaOrdem({"INICIO - Execute...",
                               "Verificando se o vqLoader já esta executando (TfvqUpdLoaderStatus)...",
                               " - O vqLoader já está executando. O sistema não será carregado.", "FIM - Execute",
                               "#DESTROY# TvqUpdLoader"}))
      << ::testing::PrintToString(segundo.log);
  EXPECT_FALSE(segundo.TemTrecho("AdicioneConfiguracaoEstacaoNoLog"));
  EXPECT_TRUE(segundo.erros.empty()) << segundo.erros;  // shows nothing

  // The client ends; the first loader goes on and starts it again.
  cliente.reset();
  EXPECT_EQ(primeiro.Espere(60000), std::optional<int>(0));
  auto log = LogMaisNovo();
  EXPECT_NE(std::find(log.begin(), log.end(), " - O sistema já está atualizado."), log.end());
  // The second run's lines stay below, after the divider.
  std::string arquivo = vq::AnsiParaUtf8(vqtest::LeiaArquivo(inst_ + "/log/vqVerify.log"));
  EXPECT_NE(arquivo.find("O vqLoader já está executando"), std::string::npos);
  EXPECT_LT(arquivo.find("O sistema já está atualizado."), arquivo.find("O vqLoader já está executando"));
}

INSTANTIATE_TEST_SUITE_P(Sessoes, LoaderQXSegundo, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "OtherSession" : "SameSession"; });

TEST_F(LoaderQX, ShippedLoaderKeepsItsOwnWaitWhateverTheEnvironment) {
  fs::remove(Inst(kNomeLoader));
  fs::copy_file(kLoaderEnviado, Inst(kNomeLoader));
  InicieServidor();
  Requisitos(TresArquivos());
  HistoricoAtual();
  Configuracao();
  auto cliente = ClienteEmExecucao();
  const ProcessoFilho::Opcoes op = OpcoesLoader(run_, 1, pasta_ / "loader-stderr.txt");
  ProcessoFilho loader(Inst(kNomeLoader), {}, op);
  // One cycle would have ended the run within a second; the shipped program
  // still waits (its two minutes) until the client ends.
  EXPECT_FALSE(loader.Espere(4000)) << vqtest::LeiaArquivo(op.erros);
  cliente.reset();
  EXPECT_EQ(loader.Espere(60000), std::optional<int>(0)) << vqtest::LeiaArquivo(op.erros);
  auto log = LogMaisNovo();
  EXPECT_NE(std::find(log.begin(), log.end(), "Aplicação encerrada"), log.end()) << ::testing::PrintToString(log);
  EXPECT_NE(std::find(log.begin(), log.end(), " - Execução OK"), log.end());
}

// A marker that cannot be taken for a reason other than another loader is
// this run's error: exit status 1, the reason shown and logged, nothing started.
struct CasoMarcador {
  std::string nome;
  std::string lockDiretorio;  // made a folder where a lock file belongs ("run" or "inst")
  std::string motivo;
};

void PrintTo(const CasoMarcador& c, std::ostream* os) { *os << c.nome; }

class LoaderQXMarcador : public LoaderQX, public ::testing::WithParamInterface<CasoMarcador> {};

TEST_P(LoaderQXMarcador, UntakeableMarkerEndsInAnError) {
#ifdef _WIN32
  GTEST_SKIP() << "the instance marker is a lock file only on Linux (on Windows a window of the class)";
#endif
  const CasoMarcador& c = GetParam();
  Configuracao("CdSistema=-1\r\nPodeAtualizar=N\r\n", "127.0.0.1:1");
  const std::string pasta = c.lockDiretorio == "run" ? run_ : inst_ + "/log";
  fs::create_directories(pasta + "/TfvqUpdLoaderStatus.lock");
  auto r = Rode({"a"});
  EXPECT_EQ(r.status, std::optional<int>(1)) << r.erros;
  EXPECT_NE(r.erros.find(kErroGeral + c.motivo + pasta + "/TfvqUpdLoaderStatus.lock\"."), std::string::npos)
      << r.erros;
  EXPECT_TRUE(r.NaOrdem({"Verificando se o vqLoader já esta executando (TfvqUpdLoaderStatus)...",
                         " - Erro: " + std::string(kErroGeral) + c.motivo + pasta + "/TfvqUpdLoaderStatus.lock\". " +
                             "Is a directory",
                         "FIM - Execute", "#DESTROY# TvqUpdLoader"}))
      << ::testing::PrintToString(r.log);
  EXPECT_FALSE(r.TemTrecho("O vqLoader já está executando"));
  EXPECT_FALSE(FoiIniciado(kCliente));
}

INSTANTIATE_TEST_SUITE_P(
    Casos, LoaderQXMarcador,
    ::testing::Values(CasoMarcador{"SessionMarker", "run", "Cannot open the instance marker \""},
                      CasoMarcador{"InstallationLock", "inst", "Cannot open the lock file \""}),
    [](const ::testing::TestParamInfo<CasoMarcador>& i) { return i.param.nome; });

TEST_F(LoaderQX, RuntimeFolderThatIsMissingFallsBackAndRuns) {
#ifdef _WIN32
  GTEST_SKIP() << "the session's runtime folder (XDG_RUNTIME_DIR) exists only on Linux";
#endif
  Configuracao("CdSistema=-1\r\nPodeAtualizar=N\r\n", "127.0.0.1:1");
  auto r = Rode({"a"}, 3, run_ + "/missing");
  EXPECT_EQ(r.status, std::optional<int>(0)) << r.erros;
  EXPECT_EQ(Notado(kCliente), (std::vector<std::string>{"cliente", "vqUpdate", "a"}));
}

}  // namespace

namespace {

// The administrator's rows travel unchanged: vqAdmin writes them, vqAppServer
// serves them, the loader unscrambles the password and logs in to an FTP
// server that accepts exactly that user and password, and installs the
// executor from a folder whose name is not ASCII.
TEST_F(LoaderQX, AdminRowsReachTheFtpServerByteForByte) {
#ifdef _WIN32
  GTEST_SKIP() << "WinINet sends FTP user names and paths in the ANSI code page, and this test's names are not "
                  "ASCII while the test server reads UTF-8";
#endif
  // Bytes above 0x7F on both sides: in the clear password and in its stored form.
  const std::string usuario = "instalação", senha = "çenha#9€";
  const std::string chave = "k3y0k3y1k3y2k3y3k3y4";
  std::string motivo;
  auto servidorFtp = vqtest::ServidorFTPNaPorta21(vqtest::OpcoesFTPTeste{21, {{usuario, senha}}}, motivo);
  if (!servidorFtp) GTEST_SKIP() << motivo;
  vqtest::ServidorFTPTeste& ftp = *servidorFtp;
  const std::string pasta = ftp.Casa("usuario") + "/atualização";
  Script(pasta + "/" + kExec, "executor novo");
  vqtest::GraveArquivo(pasta + "/ação.bin", "dados");

  vqtest::GraveArquivo(pasta_ / "admin.ini", "[Seguranca]\r\nChaveSenha=" + chave + "\r\n");
  ProcessoFilho::Opcoes op;
  op.saida = pasta_ / "srv/7.txt";
  op.erros = pasta_ / "admin-stderr.txt";
  ProcessoFilho admin(kAdmin,
                      {"requisitos", pasta, "--sistema", "7", "--local-update", "FTP:127.0.0.1", "--origem",
                       "atualização/", "--controle", "2", "--usuario", usuario, "--senha", senha, "--config",
                       pasta_ / "admin.ini"},
                      op);
  ASSERT_EQ(admin.Espere(30000), std::optional<int>(0)) << vqtest::LeiaArquivo(op.erros);
  const std::string linhas = vqtest::LeiaArquivo(op.saida);
  // What the flat-file reader reads: Windows-1252 without a byte-order mark.
  EXPECT_NE(linhas.find(vq::Utf8ParaAnsi(";ação.bin;")), std::string::npos) << linhas;

  InicieServidor();
  Historico({{kExec, "1"}});
  Configuracao("CdSistema=7\r\n[Seguranca]\r\nChaveSenha=" + chave + "\r\n");
  ftp.Comandos().Marque();
  auto r = Rode();
  EXPECT_EQ(r.status, std::optional<int>(0)) << r.erros;
  EXPECT_EQ(vqtest::LeiaArquivo(Inst(kExec)), vqtest::LeiaArquivo(pasta + "/" + kExec))
      << r.erros << ::testing::PrintToString(r.log);
  // The new executor is installed runnable and started at once.
  EXPECT_EQ(Notado(kExec), (std::vector<std::string>{"executor novo", Nativo(Inst(kCliente))}));
  EXPECT_NE(vqtest::LeiaArquivo(inst_ + "/log/vqExec.hst").find(kExecHistorico + "2;"), std::string::npos);
  auto comandos = ftp.Comandos().Novas();
  std::vector<std::string> esperados{"USER " + usuario, "PASS ******", "CWD atualização/", "RETR " + kExec};
  auto it = comandos.begin();
  for (const auto& e : esperados) {
    it = std::find_if(it, comandos.end(), [&](const std::string& l) { return l.rfind(e, 0) == 0; });
    ASSERT_NE(it, comandos.end()) << e << " missing in " << ::testing::PrintToString(comandos);
  }
  // The other file reaches the executor under its own name.
  const std::string alteracoes = vq::AnsiParaUtf8(vqtest::LeiaArquivo(inst_ + "/log/vqVerify.lcm"));
  EXPECT_NE(alteracoes.find(";ação.bin;" + Nativo(inst_ + "/ação.bin") + ";"), std::string::npos) << alteracoes;
  EXPECT_FALSE(r.TemTrecho(senha));
}

}  // namespace

namespace {

// Signed updates, whole runs: the key made and the files signed with vqAdmin,
// the key pinned in vqCFG.ini, the executor fetched by the loader.
class LoaderQXAssinado : public LoaderQX {
 protected:
  void SetUp() override {
    LoaderQX::SetUp();
    const std::string linha = Admin({"chave", pasta_ / "chave.pem"});
    ASSERT_EQ(linha.rfind("ChavePublicaAtualizacao=", 0), 0u) << linha;
    publica_ = linha.substr(24, linha.find('\n') - 24);
  }

  // vqAdmin's standard output; a failure fails the test.
  std::string Admin(const std::vector<std::string>& args) {
    ProcessoFilho::Opcoes op;
    op.saida = pasta_ / "admin-out.txt";
    op.erros = pasta_ / "admin-err.txt";
    ProcessoFilho admin(kAdmin, args, op);
    EXPECT_EQ(admin.Espere(30000), std::optional<int>(0)) << vqtest::LeiaArquivo(op.erros);
    return vqtest::LeiaArquivo(op.saida);
  }
  void Assine(const std::string& arquivo, const std::string& objeto, const std::string& controle) {
    Admin({"assinar", "--chave", pasta_ / "chave.pem", "--objeto", objeto, "--controle", controle, arquivo});
  }
  // A new executor at this place, signed (or not) as the variant says.
  void Publique(const std::string& arquivo, const std::string& variante) {
    Script(arquivo, "executor novo");
    if (variante == "signed") Assine(arquivo, kExec, "2");
    if (variante == "signed for another object") Assine(arquivo, "vqLoaderQX", "2");
    if (variante == "signed for an older control number") Assine(arquivo, kExec, "1");
    if (variante == "tampered") {
      Assine(arquivo, kExec, "2");
      vqtest::GraveArquivo(arquivo, vqtest::LeiaArquivo(arquivo) + "# mudado\n");
    }
  }
  std::string Pino() const { return "CdSistema=7\r\n[Seguranca]\r\nChavePublicaAtualizacao=" + publica_ + "\r\n"; }
  // The requirements: the executor at control number 2 from these locations,
  // the other files current.
  void RequisitosExecutor(const std::string& local1, const std::string& local2 = "") {
    auto requisitos = TresArquivos();
    requisitos[0] = Requisito{kExec, "2", "", local1, local2, "S", local2.empty() ? "N" : "S", "N"};
    Requisitos(requisitos);
    HistoricoAtual();
  }
  bool Substituido() { return vqtest::LeiaArquivo(Inst(kExec)).find("executor novo") != std::string::npos; }

  std::string publica_;
};

const std::string kRecusada = "A assinatura digital de \"" + kExec + "\" não foi verificada e o arquivo foi recusado. Motivo: ";

class LoaderQXAssinadoLocal : public LoaderQXAssinado, public ::testing::WithParamInterface<std::string> {};

TEST_P(LoaderQXAssinadoLocal, SignedExecutorIsReplaced) {
  const std::string tipo = GetParam();
  std::unique_ptr<vqtest::ServidorFTPTeste> ftp;
  std::unique_ptr<vqtest::ServidoresHTTPTeste> http;
  std::string local;
  if (tipo == "Ftp") {
    // FTP locations mean port 21: only in a network of our own.
    std::string motivo;
    ftp = vqtest::ServidorFTPNaPorta21({}, motivo);
    if (!ftp) GTEST_SKIP() << motivo;
    Publique(ftp->Casa("anonimo") + "/upd/" + kExec, "signed");
    local = "FTP:127.0.0.1\\upd";
  } else if (tipo == "Http") {
    http = std::make_unique<vqtest::ServidoresHTTPTeste>();
    Publique(http->Www(kExec), "signed");
    local = http->Url("http", "/arquivos/");
  } else {
    Publique(pasta_ / ("loc1/" + kExec), "signed");
    local = pasta_ / "loc1/";
  }
  if (tipo == "CopyVersioned") {
    // A versioned run fetches the executor with "_2" appended, and its signature.
    fs::rename(pasta_ / ("loc1/" + kExec), pasta_ / ("loc1/" + kExec + "_2"));
    fs::rename(pasta_ / ("loc1/" + kExec + ".sig"), pasta_ / ("loc1/" + kExec + "_2.sig"));
    InicieServidor({"--versionada"});
  } else {
    InicieServidor();
  }
  RequisitosExecutor(local);
  Configuracao(Pino());
  auto r = Rode();
  EXPECT_EQ(r.status, std::optional<int>(0)) << r.erros << ::testing::PrintToString(r.log);
  EXPECT_TRUE(Substituido());
  EXPECT_TRUE(r.NaOrdem({" - Verificando a assinatura de " + kExec + "...", " -  - Assinatura OK", " -  - Atualização OK"}))
      << ::testing::PrintToString(r.log);
  EXPECT_NE(vqtest::LeiaArquivo(inst_ + "/log/vqExec.hst").find(kExecHistorico + "2;"), std::string::npos);
  EXPECT_FALSE(vqtest::Existe(Inst(kExec + ".novo")));
  EXPECT_FALSE(vqtest::Existe(Inst(kExec + ".novo.sig")));
}

INSTANTIATE_TEST_SUITE_P(Locais, LoaderQXAssinadoLocal, ::testing::Values("Copy", "CopyVersioned", "Http", "Ftp"),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

class LoaderQXAssinaturaRuim : public LoaderQXAssinado, public ::testing::WithParamInterface<std::string> {};

// A bad signature on the first location: the next location is tried; with
// none left the run ends in the error path and the old executor stays.
TEST_P(LoaderQXAssinaturaRuim, IsRefusedAndTheNextLocationTried) {
  InicieServidor();
  Configuracao(Pino());
  Publique(pasta_ / ("loc1/" + kExec), GetParam());
  Publique(pasta_ / ("loc2/" + kExec), "signed");

  RequisitosExecutor(pasta_ / "loc1/", pasta_ / "loc2/");
  auto r = Rode();
  EXPECT_EQ(r.status, std::optional<int>(0)) << r.erros << ::testing::PrintToString(r.log);
  EXPECT_TRUE(r.TemTrecho(kRecusada)) << ::testing::PrintToString(r.log);
  EXPECT_TRUE(Substituido());
  EXPECT_TRUE(r.TemCaminho("De : " + pasta_ / ("loc2/" + kExec + ".sig"))) << ::testing::PrintToString(r.log);
  // Nothing else to do: the client is started (and its note awaited).
  EXPECT_EQ(Notado(kCliente), (std::vector<std::string>{"cliente", "vqUpdate"}));

  // Only the bad location: the error path, the old executor kept.
  Script(Inst(kExec), "executor antigo");
  fs::remove(Inst(kCliente + ".args"));
  RequisitosExecutor(pasta_ / "loc1/");
  r = Rode();
  EXPECT_EQ(r.status, std::optional<int>(1)) << r.erros;
  EXPECT_NE(r.erros.find(kErroGeral + kRecusada), std::string::npos) << r.erros;
  EXPECT_EQ(vqtest::LeiaArquivo(Inst(kExec)).find("executor novo"), std::string::npos);
  EXPECT_FALSE(vqtest::Existe(Inst(kExec + ".novo")));
  EXPECT_FALSE(vqtest::Existe(Inst(kExec + ".novo.sig")));
  EXPECT_FALSE(FoiIniciado(kExec));
  EXPECT_FALSE(FoiIniciado(kCliente));
}

INSTANTIATE_TEST_SUITE_P(Casos, LoaderQXAssinaturaRuim,
                         ::testing::Values("unsigned", "tampered", "signed for another object",
                                           "signed for an older control number"),
                         [](const ::testing::TestParamInfo<std::string>& i) {
                           std::string nome;
                           for (char c : i.param) nome += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return nome;
                         });

// Without a pinned key nothing is checked, and the log says so once.
TEST_F(LoaderQXAssinado, WithoutAPinnedKeyUnsignedUpdatesInstallAsBefore) {
  InicieServidor();
  Configuracao();
  Publique(pasta_ / ("loc2/" + kExec), "unsigned");
  RequisitosExecutor(pasta_ / "loc1/", pasta_ / "loc2/");  // loc1 is empty: the second location serves
  auto r = Rode();
  EXPECT_EQ(r.status, std::optional<int>(0)) << r.erros;
  EXPECT_TRUE(Substituido());
  EXPECT_FALSE(r.TemTrecho("Verificando a assinatura"));
  EXPECT_EQ(std::count_if(r.log.begin(), r.log.end(),
                          [](const std::string& l) { return l.find("Atualizações sem assinatura") != std::string::npos; }),
            1)
      << ::testing::PrintToString(r.log);
}

}  // namespace
