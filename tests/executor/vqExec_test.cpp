// Loader -> executor -> client, the built programs end to end: vqAppServer on
// loopback serves the requirements, the files come from a real HTTP server, a
// real FTP server and a plain folder, the loader hands the changes to vqExec,
// which applies them and starts the client.
#include <filesystem>
#include <memory>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "../loader/programas_teste.h"
#include "platform/platform.h"
#include "support/uvqUpdTexto.h"
#include "support/uvqUpdUtil.h"
#include "transfer/uvqUpdCriptografia.h"
#include "vqtest.h"

namespace {

namespace fs = std::filesystem;
using vq::plat::ProcessoFilho;

using vqtest::Nativo;
const std::string kLoader = vqtest::ConstruidoAqui("tests/vqLoaderQXTeste");
const std::string kExecutor = vqtest::ConstruidoAqui("src/vqExec");
// The file names in an installation: the loader, the client, the executor.
const std::string kNomeLoader = vqtest::Programa("vqLoaderQX");
const std::string kCliente = vqtest::Programa("VQLOADERQXAPP");
const std::string kExec = vqtest::Programa("vqExec");
const std::string kChave = "k3y0k3y1k3y2k3y3k3y4";

class PontaAPonta : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_ = pasta_ / "inst";
    fs::create_directories(pasta_ / "run");
#ifndef _WIN32
    fs::permissions(pasta_ / "run", fs::perms::owner_all);
#endif
    fs::create_directories(pasta_ / "srv");
    fs::create_directories(inst_ + "/log");
    fs::copy_file(kLoader, inst_ + "/" + kNomeLoader);
    fs::copy_file(kExecutor, inst_ + "/" + kExec);
    vqtest::Anotador(inst_ + "/" + kCliente, "cliente");
    vqtest::GraveArquivo(inst_ + "/bin/app.dat", "app 9");
    vqtest::GraveArquivo(inst_ + "/bin/lib.dat", "lib 19");
    vqtest::GraveArquivo(inst_ + "/bin/velho.dat", "velho");
    // Installed here before: the executor 1, app.dat 9, lib.dat 19.
    const std::string pc = vq::MaiusculasAnsi(vq::NomeComputadorRede());
    vqtest::GraveArquivo(inst_ + "/log/vqExec.hst", "7;" + pc + ";" + vq::MaiusculasAnsi(kExec) + ";1;1;;;\r\n7;" + pc + ";APP.DAT;9;1;;;\r\n7;" +
                                                        pc + ";LIB.DAT;19;1;;;\r\n");
  }
  void TearDown() override { servidor_.reset(); }

  void InicieServidor(const std::string& requisitos) {
    vqtest::GraveArquivo(pasta_ / "srv/7.txt", requisitos);
    ProcessoFilho::Opcoes op;
    op.saida = pasta_ / "srv/out.txt";
    op.erros = pasta_ / "srv/err.txt";
    servidor_ = std::make_unique<vqtest::ProcessoPar>(vqtest::ProgramaLinux("tools/vqAppServer/vqAppServer"),
                                                      std::vector<std::string>{"--ip", "0", "--requisitos", pasta_ / "srv"}, op);
    std::string guid, endereco;
    for (int i = 0; i < 500 && endereco.empty(); ++i) {  // at most 10 s
      if (vqtest::Existe(op.saida)) {
        for (const auto& l : vq::DividaLinhas(vqtest::LeiaArquivo(op.saida))) {
          if (l.rfind("GUIDServidor=", 0) == 0) guid = l.substr(13);
          if (l.rfind("enderecoIP=", 0) == 0) endereco = l.substr(11);
        }
      }
      if (endereco.empty()) {
        ASSERT_FALSE(servidor_->Espere(20)) << vqtest::LeiaArquivo(op.erros);
      }
    }
    ASSERT_FALSE(endereco.empty()) << "vqAppServer did not start";
    vqtest::GraveArquivo(inst_ + "/vqCFG.ini", "[VQUPDATE]\r\nCdSistema=7\r\n" + vqupdate_ + "[Servidor]\r\nGUIDServidor=" + guid +
                                                   "\r\nenderecoIP=" + endereco + "\r\n[Seguranca]\r\nChaveSenha=" +
                                                   kChave + "\r\n");
  }

  // One loader run, headless; then the program it started has noted its
  // arguments and, after an update, the executor has saved its log.
  ProcessoFilho::Opcoes OpcoesLoader(const std::string& sessao) const {
    ProcessoFilho::Opcoes op;
    op.remover = {"DISPLAY"};
    op.ambiente = {"XDG_RUNTIME_DIR=" + (pasta_ / sessao), "VQ_TESTE_CICLOS_ESPERA=3"};
#ifdef _WIN32
    op.ambiente.push_back("VQ_TESTE_SEM_TELA=1");  // the display is the test's own there
#endif
    op.erros = pasta_ / (sessao + "-stderr.txt");
    op.diretorio = pasta_.Caminho();
    return op;
  }
  // The executor starts the client before it saves its log.
  void EspereExecutor() const {
    for (int i = 0; i < 1000 && vq::plat::MarcadorInstalacao::Existe(inst_ + "/log", "TfvqUpdExecStatus"); ++i)
      vq::plat::Durma(10);
  }
  // Until no executor has held the installation for a while (one a loader
  // has just started may not have taken its marker yet).
  void EspereSossego() const {
    int livre = 0;
    for (int i = 0; i < 1000 && livre < 3; ++i) {
      livre = vq::plat::MarcadorInstalacao::Existe(inst_ + "/log", "TfvqUpdExecStatus") ? 0 : livre + 1;
      vq::plat::Durma(20);
    }
  }
  std::optional<int> Rode() {
    fs::remove(inst_ + "/" + kCliente + ".args");
    ProcessoFilho::Opcoes op = OpcoesLoader("run");
    op.erros = pasta_ / "loader-stderr.txt";
    ProcessoFilho loader(inst_ + "/" + kNomeLoader, {"-x", "a b"}, op);
    auto status = loader.Espere(90000);
    for (int i = 0; i < 3000 && !vqtest::Existe(inst_ + "/" + kCliente + ".args"); ++i) vq::plat::Durma(10);
    EspereExecutor();
    return status;
  }
  std::vector<std::string> Cliente() const {
    const std::string f = inst_ + "/" + kCliente + ".args";
    return vqtest::Existe(f) ? vq::DividaLinhas(vqtest::LeiaArquivo(f)) : std::vector<std::string>{};
  }
  std::string Log(const std::string& nome) const {
    const std::string f = inst_ + "/log/" + nome;
    return vqtest::Existe(f) ? vq::AnsiParaUtf8(vqtest::LeiaArquivo(f)) : std::string();
  }
  bool SemSobras() const {
    return !vqtest::Existe(inst_ + "/.vqExec.preparo") && !vqtest::Existe(inst_ + "/.vqExec.backup") &&
           !vqtest::Existe(inst_ + "/log/vqExec.jrn");
  }

  // The first run updates through the executor; the second finds the
  // installation current and starts the client at once.
  void ConfiraDuasExecucoes(const std::vector<std::pair<std::string, std::string>>& esperado) {
    ASSERT_EQ(Rode(), std::optional<int>(0)) << vqtest::LeiaArquivo(pasta_ / "loader-stderr.txt");
    EXPECT_EQ(Cliente(), (std::vector<std::string>{"cliente", "vqUpdate", "-x", "a b"}));
    // Headless, the executor's status goes to the standard error it inherited.
    const std::string tarefas = vqtest::LeiaArquivo(pasta_ / "loader-stderr.txt");
    EXPECT_NE(tarefas.find("Preparando \"app.dat\" (1 de 2)..."), std::string::npos) << tarefas;
    EXPECT_NE(tarefas.find("Iniciando o sistema..."), std::string::npos) << tarefas;
    // The executor gives up its marker before it saves its log (bounded wait).
    std::string log = Log("vqExec.log");
    for (int i = 0; i < 1000 && log.find("FIM - Execute") == std::string::npos; ++i) {
      vq::plat::Durma(10);
      log = Log("vqExec.log");
    }
    EXPECT_NE(log.find("FIM - Execute"), std::string::npos) << Log("vqVerify.log");
    EXPECT_EQ(Log("RESULTUPDATE.TXT"), "RESULTADO=OK\r\n") << log;
    for (const auto& [arquivo, conteudo] : esperado) {
      if (conteudo.empty()) {
        EXPECT_FALSE(vqtest::Existe(inst_ + "/" + arquivo)) << arquivo;
      } else {
        EXPECT_EQ(vqtest::LeiaArquivo(inst_ + "/" + arquivo), conteudo) << log;
      }
    }
    EXPECT_TRUE(SemSobras());
    const std::string historico = Log("vqExec.hst");
    EXPECT_NE(historico.find(";APP.DAT;10;1;" + Nativo(inst_ + "/bin/app.dat") + ";"), std::string::npos) << historico;
    EXPECT_NE(historico.find(";VELHO.DAT;5;3;"), std::string::npos) << historico;

    vqtest::GraveArquivo(inst_ + "/log/RESULTUPDATE.TXT", "anterior");
    ASSERT_EQ(Rode(), std::optional<int>(0));
    EXPECT_EQ(Cliente(), (std::vector<std::string>{"cliente", "vqUpdate", "-x", "a b"}));
    EXPECT_NE(Log("vqVerify.log").find(" - O sistema já está atualizado."), std::string::npos) << Log("vqVerify.log");
    EXPECT_EQ(Log("RESULTUPDATE.TXT"), "anterior");  // no executor this time
  }

  // The requirements of an installation that is current (what SetUp made).
  void InicieServidorAtual() {
    InicieServidor("7;1;" + kExec + ";;;1;1;" + (pasta_ / "local/") + ";;;;;;S;N;N\r\n" +
                   "7;2;app.dat;bin/;;9;1;" + (pasta_ / "local/") + ";;;;;;S;N;N\r\n" +
                   "7;3;lib.dat;bin/;;19;1;" + (pasta_ / "local/") + ";;;;;;S;N;N\r\n");
  }

  vqtest::PastaTemporaria pasta_;
  std::string inst_;
  std::string vqupdate_;  // more lines of [VQUPDATE]
  std::unique_ptr<vqtest::ProcessoPar> servidor_;
};

TEST_F(PontaAPonta, FilesFromHttpAndAFolderAreAppliedAndTheNextRunIsCurrent) {
  vqtest::ServidoresHTTPTeste http;
  vqtest::GraveArquivo(http.Www("app.dat"), "app 10");
  vqtest::GraveArquivo(pasta_ / "local/lib/lib.dat", "lib 20");
  // cdSistema;nuSeqObjeto;nmObjeto;nmLocalDestino;nmLocalOrigem;nuControle;cdTipoOperacao;deLocalUpdate;
  // deUsuario;deSenha;nuCRC;deLocalUpdate2;deLocalUpdate3;flDisponivel1;flDisponivel2;flDisponivel3
  InicieServidor("7;1;" + kExec + ";;exec/;1;1;" + http.Url("http", "/") + ";;;;;;S;N;N\r\n" +
                 "7;2;app.dat;bin/;;10;1;" + http.Url("http", "/arquivos/") + ";;;;;;S;N;N\r\n" +
                 "7;3;lib.dat;bin/;lib/;20;1;" + (pasta_ / "local/") + ";;;;;;S;N;N\r\n" +
                 "7;4;velho.dat;bin/;;5;3;;;;;;;S;N;N\r\n");
  ConfiraDuasExecucoes({{"bin/app.dat", "app 10"}, {"bin/lib.dat", "lib 20"}, {"bin/velho.dat", ""}});
}

TEST_F(PontaAPonta, AFileFromFtpWithAStoredPasswordIsApplied) {
  std::string motivo;
  auto servidorFtp = vqtest::ServidorFTPNaPorta21({}, motivo);
  if (!servidorFtp) GTEST_SKIP() << motivo;
  vqtest::ServidorFTPTeste& ftp = *servidorFtp;
  vqtest::GraveArquivo(ftp.Casa("usuario") + "/upd/bin/app.dat", "app 10");
  vqtest::GraveArquivo(ftp.Casa("usuario") + "/upd/lib/lib.dat", "lib 20");
  vq::DefinaChaveSenha(kChave);
  // The reference server reads its tables in the ANSI code page, as they are stored.
  const std::string senha = vq::EmbaralheSenha("senha");
  vq::LimpeChaveSenha();
  ASSERT_EQ(senha.find_first_of(";\r\n"), std::string::npos);
  InicieServidor("7;1;" + kExec + ";;exec/;1;1;FTP:127.0.0.1\\upd;usuario;" + senha + ";;;;S;N;N\r\n" +
                 "7;2;app.dat;bin/;bin/;10;1;FTP:127.0.0.1\\upd;usuario;" + senha + ";;;;S;N;N\r\n" +
                 "7;3;lib.dat;bin/;lib/;20;1;FTPPASSIVO:127.0.0.1\\upd;usuario;" + senha + ";;;;S;N;N\r\n" +
                 "7;4;velho.dat;bin/;;5;3;;;;;;;S;N;N\r\n");
  ConfiraDuasExecucoes({{"bin/app.dat", "app 10"}, {"bin/lib.dat", "lib 20"}, {"bin/velho.dat", ""}});
}

TEST_F(PontaAPonta, TheLoaderUndoesAnUpdateAKilledExecutorLeftBeforeItDecides) {
  // An executor killed after it had replaced app.dat: the journal names the
  // step, the old file waits among the backups.
  vqtest::GraveArquivo(inst_ + "/bin/app.dat", "app 10");
  vqtest::GraveArquivo(inst_ + "/.vqExec.backup/0", "app 9");
  vqtest::GraveArquivo(inst_ + "/.vqExec.preparo/1", "lib 20");
  vqtest::GraveArquivo(inst_ + "/log/vqExec.jrn",
                       "vqExec-jornal 1\nESTADO\tAPLICANDO\nPASTA\t" + inst_ + "/.vqExec.preparo/\nPASTA\t" + inst_ +
                           "/.vqExec.backup/\nPASSO\t0\tS\t" + inst_ + "/bin/app.dat\t" + inst_ +
                           "/.vqExec.preparo/0\t" + inst_ + "/.vqExec.backup/0\nPASSO\t0\tS\t" + inst_ +
                           "/bin/lib.dat\t" + inst_ + "/.vqExec.preparo/1\t" + inst_ + "/.vqExec.backup/1\n");
  // What the history holds is what is installed once the step is undone.
  InicieServidor("7;1;" + kExec + ";;;1;1;" + (pasta_ / "local/") + ";;;;;;S;N;N\r\n" +
                 "7;2;app.dat;bin/;;9;1;" + (pasta_ / "local/") + ";;;;;;S;N;N\r\n" +
                 "7;3;lib.dat;bin/;;19;1;" + (pasta_ / "local/") + ";;;;;;S;N;N\r\n");
  ASSERT_EQ(Rode(), std::optional<int>(0)) << vqtest::LeiaArquivo(pasta_ / "loader-stderr.txt");
  EXPECT_EQ(vqtest::LeiaArquivo(inst_ + "/bin/app.dat"), "app 9");
  EXPECT_EQ(vqtest::LeiaArquivo(inst_ + "/bin/lib.dat"), "lib 19");
  EXPECT_TRUE(SemSobras());
  const std::string log = Log("vqVerify.log");
  EXPECT_NE(log.find("INICIO - RecupereJornalAplicacao..."), std::string::npos) << log;
  EXPECT_NE(log.find(" - O sistema já está atualizado."), std::string::npos) << log;
  EXPECT_EQ(Cliente(), (std::vector<std::string>{"cliente", "vqUpdate", "-x", "a b"}));
}

// A shared installation: another user or session can write log/. What it
// plants there is never replayed or written through, and the victim's files
// stay as they were.
TEST_F(PontaAPonta, JournalsThatCannotBeTrustedAreSetAsideAndTheRunGoesOn) {
  const std::string vitima = pasta_ / "vitima";
  vqtest::GraveArquivo(vitima + "/segredo.txt", "segredo");
  vqtest::GraveArquivo(vitima + "/.profile", "perfil");
  const std::string preparo = inst_ + "/.vqExec.preparo/", backup = inst_ + "/.vqExec.backup/";
  const std::string cabeca = "vqExec-jornal 1\nESTADO\tAPLICANDO\nPASTA\t" + preparo + "\nPASTA\t" + backup + "\n";
  struct Caso {
    const char* nome;
    std::string jornal;
    const char* motivo;
    bool deOutroUsuario = false;
    bool link = false;
  };
  const Caso casos[] = {
      {"another user's journal", cabeca + "PASSO\t0\tS\t" + inst_ + "/bin/app.dat\t" + preparo + "0\t" + backup + "0\n",
       "belongs to another user", true},
      {"a folder outside", cabeca + "PASTA\t" + vitima + "/\n", "pasta"},
      {"a history outside", "vqExec-jornal 1\nESTADO\tCONCLUIDO\nHISTORICO\t" + preparo + "vqExec.hst\t" + vitima +
                                "/.profile\n",
       "histórico"},
      {"an undo step outside", cabeca + "PASSO\t0\tS\t" + vitima + "/segredo.txt\t" + preparo + "0\t" + backup + "0\n",
       "passo"},
      {"a link", cabeca, "link", false, true},
      {"unreadable", "lixo\n\x01\x02", "cabeçalho"},
  };
  InicieServidorAtual();
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
#ifdef _WIN32
    if (c.deOutroUsuario || c.link) continue;  // owners and links cannot be made here under Wine
#else
    if (c.deOutroUsuario && ::geteuid() != 0) continue;  // only root can give a file away
#endif
    vqtest::GraveArquivo(backup + "0", "trocado");
    vqtest::GraveArquivo(preparo + "vqExec.hst", "trocado");
    const std::string jrn = inst_ + "/log/vqExec.jrn";
    fs::remove(jrn);
    fs::remove(jrn + ".recusado");
#ifndef _WIN32
    if (c.link) {
      vqtest::GraveArquivo(pasta_ / "alheio.jrn", c.jornal);
      fs::create_symlink(pasta_ / "alheio.jrn", jrn);
    } else {
      vqtest::GraveArquivo(jrn, c.jornal);
    }
    if (c.deOutroUsuario) {
      ASSERT_EQ(::chown(jrn.c_str(), 65534, 65534), 0);
    }
#else
    vqtest::GraveArquivo(jrn, c.jornal);
#endif
    ASSERT_EQ(Rode(), std::optional<int>(0)) << vqtest::LeiaArquivo(pasta_ / "loader-stderr.txt");
    EXPECT_EQ(Cliente(), (std::vector<std::string>{"cliente", "vqUpdate", "-x", "a b"}));
    EXPECT_EQ(vqtest::LeiaArquivo(vitima + "/segredo.txt"), "segredo");
    EXPECT_EQ(vqtest::LeiaArquivo(vitima + "/.profile"), "perfil");
    EXPECT_EQ(vqtest::LeiaArquivo(inst_ + "/bin/app.dat"), "app 9");
    EXPECT_FALSE(fs::exists(fs::symlink_status(jrn)));
    EXPECT_TRUE(fs::exists(fs::symlink_status(jrn + ".recusado")));
    const std::string log = Log("vqVerify.log");
    EXPECT_NE(log.find("foi recusado"), std::string::npos) << log;
    EXPECT_NE(log.find(c.motivo), std::string::npos) << log;
    EXPECT_NE(log.find(" - O sistema já está atualizado."), std::string::npos) << log;
    // The backups it may name are kept aside, not deleted.
    EXPECT_EQ(vqtest::LeiaArquivo(inst_ + "/.vqExec.backup.recusado/0"), "trocado");
    fs::remove_all(inst_ + "/.vqExec.backup.recusado");
  }
}

TEST_F(PontaAPonta, LinksPlantedInTheWorkingFolderAreNotWrittenThrough) {
#ifdef _WIN32
  GTEST_SKIP() << "making a link needs a privilege on Windows; the refusal is tested with the platform layer";
#else
  const std::string vitima = pasta_ / "vitima";
  const char* nomes[] = {"RESULTUPDATE.TXT", "vqExec.log", "vqVerify.log"};
  for (const char* nome : nomes) {
    vqtest::GraveArquivo(vitima + "/" + nome, "da vítima");
    fs::create_symlink(vitima + "/" + nome, inst_ + "/log/" + nome);
  }
  vqtest::GraveArquivo(pasta_ / "local/bin/app.dat", "app 10");
  InicieServidor("7;1;" + kExec + ";;;1;1;" + (pasta_ / "local/") + ";;;;;;S;N;N\r\n" +
                 "7;2;app.dat;bin/;bin/;10;1;" + (pasta_ / "local/") + ";;;;;;S;N;N\r\n");
  EXPECT_EQ(Rode(), std::optional<int>(0));
  for (const char* nome : nomes) {
    EXPECT_EQ(vqtest::LeiaArquivo(vitima + "/" + nome), "da vítima") << nome;
    EXPECT_TRUE(fs::is_symlink(inst_ + "/log/" + nome)) << nome;
  }
  const std::string erros = vqtest::LeiaArquivo(pasta_ / "loader-stderr.txt");
  EXPECT_NE(erros.find("vqVerify.log: Cannot write file"), std::string::npos) << erros;
  EXPECT_NE(erros.find("vqExec.log: Cannot write file"), std::string::npos) << erros;
  EXPECT_EQ(vqtest::LeiaArquivo(inst_ + "/bin/app.dat"), "app 10");
#endif
}

// A program of the update that runs (in another session, say) is never half
// replaced: the executor waits a while, then starts the client without the
// update, which the next start applies.
TEST_F(PontaAPonta, AFileInUseByARunningProgramPostponesTheUpdateUntilItEnds) {
  const std::string nome = vqtest::Programa("ferramenta");
  const std::string ferramenta = inst_ + "/bin/" + nome;
  const auto args = vqtest::Dorminhoco(ferramenta);
  const std::string antiga = vqtest::LeiaArquivo(ferramenta);
  vqtest::GraveArquivo(pasta_ / ("local/bin/" + nome), "ferramenta 2");
  vqupdate_ = "TempoEsperaEmUsoSegundos=1\r\n";
  InicieServidor("7;1;" + kExec + ";;;1;1;" + (pasta_ / "local/") + ";;;;;;S;N;N\r\n" +
                 "7;2;" + nome + ";bin/;bin/;2;1;" + (pasta_ / "local/") + ";;;;;;S;N;N\r\n");
  {
    ProcessoFilho emUso(ferramenta, args);
    ASSERT_EQ(Rode(), std::optional<int>(0)) << vqtest::LeiaArquivo(pasta_ / "loader-stderr.txt");
    EXPECT_EQ(Cliente(), (std::vector<std::string>{"cliente", "vqUpdate", "-x", "a b"}));
    EXPECT_EQ(Log("RESULTUPDATE.TXT"), "RESULTADO=ADIADO\r\nMOTIVO=Atualização adiada: \"" + Nativo(ferramenta) +
                                           "\" está em uso. O sistema será iniciado sem atualizar.\r\n")
        << Log("vqExec.log");
    EXPECT_EQ(vqtest::LeiaArquivo(ferramenta), antiga);
    EXPECT_EQ(Log("vqExec.hst").find(vq::MaiusculasAnsi(nome)), std::string::npos);
    EXPECT_TRUE(SemSobras());
    const std::string tarefas = vqtest::LeiaArquivo(pasta_ / "loader-stderr.txt");
    EXPECT_NE(tarefas.find("Aguardando o encerramento de \"" + Nativo(ferramenta) + "\", que está em uso"),
              std::string::npos)
        << tarefas;
  }
  ASSERT_EQ(Rode(), std::optional<int>(0));
  EXPECT_EQ(vqtest::LeiaArquivo(ferramenta), "ferramenta 2");
  EXPECT_EQ(Log("RESULTUPDATE.TXT"), "RESULTADO=OK\r\n") << Log("vqExec.log");
  EXPECT_TRUE(SemSobras());
}

// Loaders of one installation started at once from two sessions: whatever
// order they meet in, the history always names what is on the disk.
TEST_F(PontaAPonta, LoadersOfTwoSessionsAtOnceKeepTheHistoryTrueToTheFiles) {
#if defined(_WIN32)
  const int rodadas = 5;  // a start costs far more under Wine
#elif defined(__SANITIZE_ADDRESS__)
  const int rodadas = 25;  // the plain build runs all 100
#else
  const int rodadas = 100;
#endif
  vqtest::GraveArquivo(pasta_ / "local/bin/app.dat", "app 10");
  InicieServidor("7;1;" + kExec + ";;;1;1;" + (pasta_ / "local/") + ";;;;;;S;N;N\r\n" +
                 "7;2;app.dat;bin/;bin/;10;1;" + (pasta_ / "local/") + ";;;;;;S;N;N\r\n");
  fs::create_directories(pasta_ / "run2");
#ifndef _WIN32
  fs::permissions(pasta_ / "run2", fs::perms::owner_all);
#endif
  const std::string historicoAntigo = vqtest::LeiaArquivo(inst_ + "/log/vqExec.hst");
  for (int rodada = 0; rodada < rodadas; ++rodada) {
    SCOPED_TRACE("round " + std::to_string(rodada));
    vqtest::GraveArquivo(inst_ + "/bin/app.dat", "app 9");
    vqtest::GraveArquivo(inst_ + "/log/vqExec.hst", historicoAntigo);
    {
      ProcessoFilho a(inst_ + "/" + kNomeLoader, {}, OpcoesLoader("run"));
      // The second starts a little later each round: before, during and after the first's executor.
      vq::plat::Durma(rodada % 7 * 15);
      ProcessoFilho b(inst_ + "/" + kNomeLoader, {}, OpcoesLoader("run2"));
      ASSERT_EQ(a.Espere(60000), std::optional<int>(0)) << vqtest::LeiaArquivo(pasta_ / "run-stderr.txt");
      ASSERT_EQ(b.Espere(60000), std::optional<int>(0)) << vqtest::LeiaArquivo(pasta_ / "run2-stderr.txt");
    }
    // Both loaders may have handed over to an executor: each one writes to its
    // loader's standard error until it starts the client.
    for (const char* sessao : {"run", "run2"}) {
      const std::string erros = pasta_ / (std::string(sessao) + "-stderr.txt");
      for (int i = 0; i < 6000; ++i) {
        const std::string t = vqtest::Existe(erros) ? vqtest::LeiaArquivo(erros) : "";
        if (t.find("Executando a atualização do sistema") == std::string::npos ||
            t.find("Iniciando o sistema") != std::string::npos)
          break;
        vq::plat::Durma(10);
      }
    }
    EspereSossego();
    const std::string historico = Log("vqExec.hst");
    const bool registrado = historico.find(";APP.DAT;10;") != std::string::npos;
    EXPECT_EQ(vqtest::LeiaArquivo(inst_ + "/bin/app.dat"), registrado ? "app 10" : "app 9") << historico;
    EXPECT_TRUE(SemSobras());
  }
}

// A second user of a shared installation updates it after the first one's
// executor was killed while staging: the first user's private leftovers and
// lock files are no obstacle, and nothing of theirs is trusted.
TEST_F(PontaAPonta, ASecondUserUpdatesAfterTheFirstUsersExecutorWasKilled) {
#ifdef _WIN32
  GTEST_SKIP() << "a second user is run with setpriv on Linux";
#else
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a second user (setpriv)";
  const uid_t outro = 65534;
  // The first user (root) under a closed umask: its markers, and the staging
  // its killed executor left behind.
  const mode_t antes = ::umask(077);
  {
    vq::plat::MarcadorInstalacao l(inst_ + "/log", "TfvqUpdLoaderStatus");
    vq::plat::MarcadorInstalacao e(inst_ + "/log", "TfvqUpdExecStatus");
  }
  ::umask(antes);
  ASSERT_EQ(vq::plat::CriePastaPrivada(inst_ + "/.vqExec.preparo"), 0);
  vqtest::GraveArquivo(inst_ + "/.vqExec.preparo/0", "do primeiro");
  // Shared: every user may write the installation and its working folder.
  fs::permissions(pasta_.Caminho(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
  for (const auto& e : fs::recursive_directory_iterator(inst_)) {
    // The first user's own files keep their modes.
    if (e.path().string().find(".vqExec.preparo") != std::string::npos || e.path().extension() == ".lock") continue;
    const bool programa = (e.status().permissions() & fs::perms::owner_exec) != fs::perms::none;
    fs::permissions(e.path(), e.is_directory() || programa ? fs::perms::all
                                                           : fs::perms::owner_read | fs::perms::owner_write |
                                                                 fs::perms::group_read | fs::perms::group_write |
                                                                 fs::perms::others_read | fs::perms::others_write,
                    fs::perm_options::add);
  }
  fs::permissions(inst_, fs::perms::all);
  fs::create_directories(pasta_ / "run-outro");
  ASSERT_EQ(::chown((pasta_ / "run-outro").c_str(), outro, outro), 0);
  fs::permissions(pasta_ / "run-outro", fs::perms::owner_all);
  vqtest::GraveArquivo(pasta_ / "local/bin/app.dat", "app 10");
  InicieServidor("7;1;" + kExec + ";;;1;1;" + (pasta_ / "local/") + ";;;;;;S;N;N\r\n" +
                 "7;2;app.dat;bin/;bin/;10;1;" + (pasta_ / "local/") + ";;;;;;S;N;N\r\n");
  fs::permissions(inst_ + "/vqCFG.ini", fs::perms::others_read | fs::perms::group_read, fs::perm_options::add);

  ProcessoFilho::Opcoes op = OpcoesLoader("run-outro");
  op.erros = pasta_ / "loader-stderr.txt";
  const mode_t doOutro = ::umask(002);  // the second user's umask lets the group in
  ProcessoFilho loader("/usr/bin/setpriv",
                       {"--reuid=" + std::to_string(outro), "--regid=" + std::to_string(outro), "--clear-groups",
                        inst_ + "/" + kNomeLoader, "-x", "a b"},
                       op);
  ::umask(doOutro);
  ASSERT_EQ(loader.Espere(90000), std::optional<int>(0)) << vqtest::LeiaArquivo(op.erros);
  for (int i = 0; i < 3000 && !vqtest::Existe(inst_ + "/" + kCliente + ".args"); ++i) vq::plat::Durma(10);
  EspereExecutor();
  EXPECT_EQ(Cliente(), (std::vector<std::string>{"cliente", "vqUpdate", "-x", "a b"}))
      << Log("vqExec.log") << vqtest::LeiaArquivo(op.erros);
  EXPECT_EQ(vqtest::LeiaArquivo(inst_ + "/bin/app.dat"), "app 10");
  EXPECT_EQ(Log("RESULTUPDATE.TXT"), "RESULTADO=OK\r\n");
  EXPECT_NE(Log("vqExec.hst").find(";APP.DAT;10;"), std::string::npos);
  const std::string log = Log("vqVerify.log");
  EXPECT_NE(log.find("posto de lado"), std::string::npos) << log;
  EXPECT_FALSE(vqtest::Existe(inst_ + "/.vqExec.preparo"));
#endif
}

}  // namespace
