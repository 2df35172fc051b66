// The executor's own replacement fetching from a real FTP server and a real
// HTTPS server on loopback, and the summary of a refused FTP log-in.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <cerrno>
#include <csignal>
#include <memory>

#include "../loader/programas_teste.h"
#include "../transfer/fixtures/servidores_teste.h"
#include "support/uvqUpdIni.h"
#include "support/uvqUpdLog.h"
#include "support/uvqUpdTexto.h"
#include "support/uvqUpdUtil.h"
#include "transfer/uvqUpdCopieArquivo.h"
#include "transfer/uvqUpdCriptografia.h"
#include "transfer/uvqUpdFTP.h"
#include "transfer/uvqUpdHTTP.h"
#include "verification/uvqUpdConstante.h"
#include "verification/uvqUpdVerificacao.h"
#include "vqtest.h"

namespace {

// The executor's file name on this system.
const std::string kExec = vqtest::Programa("vqExec");

class ExecutorPelaRede : public vqtest::TesteComPasta {
 protected:
  static void SetUpTestSuite() {
    ftp_ = std::make_unique<vqtest::ServidorFTPTeste>();
    http_ = std::make_unique<vqtest::ServidoresHTTPTeste>();
    vqtest::GraveArquivo(ftp_->Casa("usuario") + "/upd/bin/" + kExec, "executor-ftp");
    vqtest::GraveArquivo(http_->Www(kExec), "executor-https");
  }
  static void TearDownTestSuite() {
    http_.reset();
    ftp_.reset();
  }
  void SetUp() override {
    // Before the fixture pretends the program lives in the test's folder.
    vq::DefinirArquivoVersao(vq::plat::CaminhoExecutavel());  // this test program carries 5.3.3.0
    TesteComPasta::SetUp();
    vq::LimpeUltimoErro();
    vq::DefinaPortaFTP(ftp_->Porta());
    vq::DefinaChaveSenha("k3y0k3y1k3y2k3y3k3y4");
    vqtest::GraveArquivo(Arq(kExec), "velho");
  }
  void TearDown() override {
    vq::LimpeChaveSenha();
    vq::DefinaPortaFTP(21);
    vq::DefinaArquivoCAExtra("");
    vq::DefinirArquivoVersao("");
    TesteComPasta::TearDown();
  }

  // One executor requirement of version 4030 with the first location only.
  std::string Requisito(const std::string& local, const std::string& origem, const std::string& usuario,
                        const std::string& senha) const {
    return "7;1;" + kExec + ";;" + origem + ";20;1;" + local + ";" + usuario + ";" + senha + ";0;;;S;N;N\r\n";
  }
  bool Decida(const std::string& requisitos) {
    ini_ = std::make_unique<vq::TvqUpdIni>();
    verificacao_ = std::make_unique<vq::TvqUpdVerificacao>(log_, logResultado_, 7, ini_.get());
    return verificacao_->EhNecessarioAtualizarSistema(requisitos, false, false);
  }
  bool NoLog(const std::string& trecho) const { return log_.Text().find(trecho) != std::string::npos; }

  static inline std::unique_ptr<vqtest::ServidorFTPTeste> ftp_;
  static inline std::unique_ptr<vqtest::ServidoresHTTPTeste> http_;
  vq::TvqUpdLog log_, logResultado_;
  std::unique_ptr<vq::TvqUpdIni> ini_;
  std::unique_ptr<vq::TvqUpdVerificacao> verificacao_;
  vq::TvqGanchoTentativasDownload semPausa_{{nullptr, nullptr, [](int) {}}};
};

TEST_F(ExecutorPelaRede, ViaFTPComSenhaEmbaralhada) {
  std::string senha = vq::AnsiParaUtf8(vq::EmbaralheSenha("senha"));
  ASSERT_EQ(senha.find_first_of(";\r\n"), std::string::npos);
  EXPECT_FALSE(Decida(Requisito("FTP:127.0.0.1\\upd", "bin/", "usuario", senha)));
  EXPECT_EQ(vqtest::LeiaArquivo(Arq(kExec)), "executor-ftp");
  EXPECT_FALSE(vqtest::Existe(Arq("_" + kExec)));
  EXPECT_TRUE(NoLog(" - De : FTP:127.0.0.1\\upd\\bin\\" + kExec)) << log_.Text();
  EXPECT_TRUE(NoLog("Atualização do vqExec OK"));
  EXPECT_FALSE(NoLog("senha"));
}

TEST_F(ExecutorPelaRede, ViaHTTPSComAAutoridadeDeTeste) {
  vq::DefinaArquivoCAExtra(http_->CA("ca.der"));
  std::string base = "https://127.0.0.1:" + std::to_string(http_->Porta("https")) + "/arquivos";
  EXPECT_FALSE(Decida(Requisito(base, "", "", "")));
  EXPECT_EQ(vqtest::LeiaArquivo(Arq(kExec)), "executor-https");
  EXPECT_TRUE(NoLog("Atualização do vqExec OK")) << log_.Text();
}

TEST_F(ExecutorPelaRede, LoginRecusadoViraResumoEOExecutorAntigoFica) {
  std::string senha = vq::AnsiParaUtf8(vq::EmbaralheSenha("errada"));
  try {
    Decida(Requisito("FTP:127.0.0.1\\upd", "bin/", "usuario", senha));
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(),
                 "Não foi possível tentar a atualização no primeiro local update. Retorno do FTP: \"Authentication "
                 "failed.\"\rO segundo local update não está disponível.\rO terceiro local update não está "
                 "disponível.");
  }
  EXPECT_EQ(vqtest::LeiaArquivo(Arq(kExec)), "velho");
  EXPECT_FALSE(vqtest::Existe(Arq("_" + kExec)));
}

// A password written inside a location never reaches the log or the message.
TEST_F(ExecutorPelaRede, SenhaEscritaNoLocalNaoAparece) {
  // Every path below /negado/ is refused with 401, whatever the credentials.
  const std::string http = "http://usuario:segredo@127.0.0.1:" + std::to_string(http_->Porta("http")) + "/negado";
  struct Caso {
    std::string local;
    std::string mostrado;  // how the log shows the source
  } casos[] = {
      {http, "http://usuario:***@127.0.0.1:" + std::to_string(http_->Porta("http")) + "/negado/falta/" + kExec},
      {"FTP:usuario:segredo@127.0.0.1\\upd", "FTP:usuario:***@127.0.0.1\\upd\\falta\\" + kExec},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.local);
    log_ = vq::TvqUpdLog();
    std::string mensagem;
    try {
      Decida(Requisito(c.local, "falta/", "", ""));
    } catch (const std::exception& e) {
      mensagem = e.what();
    }
    EXPECT_FALSE(mensagem.empty());
    EXPECT_EQ(mensagem.find("segredo"), std::string::npos) << mensagem;
    EXPECT_FALSE(NoLog("segredo")) << log_.Text();
    EXPECT_TRUE(NoLog(" - De : " + c.mostrado)) << log_.Text();
    EXPECT_TRUE(NoLog("de " + c.mostrado + " falhou.")) << log_.Text();
    EXPECT_EQ(vqtest::LeiaArquivo(Arq(kExec)), "velho");
  }
}

// The disk fills up while the new executor is written: the message names the
// system's error and the file, whatever the kind of location.
TEST_F(ExecutorPelaRede, DiscoCheioApareceNaMensagem) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no per-process limit on file sizes to fill the disk with";
#else
  vq::DefinaArquivoCAExtra(http_->CA("ca.pem"));
  const std::string grande(3 << 20, 'g');
  vqtest::GraveArquivo(ftp_->Casa("usuario") + "/grande/" + kExec, grande);
  vqtest::GraveArquivo(http_->Www(kExec), grande);  // the HTTP server serves by the last name
  const std::string locais[] = {"FTP:127.0.0.1\\grande",
                                "https://127.0.0.1:" + std::to_string(http_->Porta("https")) + "/arquivos/grande"};
  // No file of this process may grow past 64 KiB: writing the download fails.
  auto anterior = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limite{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limite), 0);
  for (const auto& local : locais) {
    SCOPED_TRACE(local);
    std::string mensagem;
    rlimit pequeno = limite;
    pequeno.rlim_cur = 64 << 10;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &pequeno), 0);
    try {
      Decida(Requisito(local, "", "usuario", vq::AnsiParaUtf8(vq::EmbaralheSenha("senha"))));
    } catch (const std::exception& e) {
      mensagem = e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &limite);
    EXPECT_NE(mensagem.find(vq::TextoErroSistema(EFBIG)), std::string::npos) << mensagem;
    EXPECT_NE(mensagem.find(Arq("")), std::string::npos) << mensagem;  // the file being written
    EXPECT_TRUE(mensagem.ends_with("fldisponivel2 = N")) << mensagem;
    EXPECT_EQ(vqtest::LeiaArquivo(Arq(kExec)), "velho");
  }
  std::signal(SIGXFSZ, anterior);
  vqtest::GraveArquivo(http_->Www(kExec), "executor-https");
#endif
}

}  // namespace
