// The network attempts through CopieArquivo against real loopback servers:
// retries with N and W, backup and restore around failed downloads, sending a
// file to an HTTP location over FTP.
#include <gtest/gtest.h>

#include <memory>

#include "fixtures/servidores_teste.h"
#include "support/uvqUpdLog.h"
#include "support/uvqUpdTranslator.h"
#include "support/uvqUpdUtil.h"
#include "transfer/uvqUpdCopieArquivo.h"
#include "transfer/uvqUpdFTP.h"
#include "transfer/uvqUpdHTTP.h"
#include "vqtest.h"

namespace {

using vq::Mensagem;

// Runs CopieArquivo against a real FTP server and real HTTP servers on loopback. The servers and
// the files to fetch are set up once for the suite, while each test gets a fresh folder, log and
// pause list.
class CopiaDeRede : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ftp_ = std::make_unique<vqtest::ServidorFTPTeste>();
    http_ = std::make_unique<vqtest::ServidoresHTTPTeste>();
    vqtest::GraveArquivo(ftp_->Casa("usuario") + "/upd/bin/x.exe", "novo-ftp");
    vqtest::GraveArquivo(http_->Www("x.exe"), "novo-https");
  }
  static void TearDownTestSuite() {
    http_.reset();
    ftp_.reset();
  }
  void SetUp() override {
    // The FTP port is a global setting, since locations carry no port. Each test points it at the
    // test server and writes "antigo" into the destination, so a restore can be seen.
    vq::DefinaPortaFTP(ftp_->Porta());
    vqtest::GraveArquivo(Destino(), "antigo");
  }
  void TearDown() override {
    // Both settings are global and go back to their defaults, so later tests are unaffected.
    vq::DefinaPortaFTP(21);
    vq::DefinaArquivoCAExtra("");
  }

  std::string Destino() const { return pasta_ / "App/x.exe"; }
  // The backup is the destination's name with a leading underscore, in the same folder.
  std::string Backup() const { return pasta_ / "App/_x.exe"; }
  // The texts given to AddSubLog: the lines without "<timestamp> : " and " - ".
  std::vector<std::string> Linhas() const {
    std::vector<std::string> r;
    // The first 25 characters cover the timestamp and its separator. Shorter lines are kept whole.
    for (const auto& l : log_.Linhas()) r.push_back(l.size() > 25 ? l.substr(25) : l);
    return r;
  }

  static inline std::unique_ptr<vqtest::ServidorFTPTeste> ftp_;
  static inline std::unique_ptr<vqtest::ServidoresHTTPTeste> http_;
  vqtest::PastaTemporaria pasta_;
  vq::TvqUpdLog log_;
  std::vector<int> pausas_;
  // The hook leaves the FTP and HTTP slots null, so the real transfers run. Its pause slot records
  // the wait in milliseconds instead of sleeping, so waits cost nothing and their lengths can be
  // checked.
  vq::TvqGanchoTentativasDownload gancho_{{nullptr, nullptr, [this](int ms) { pausas_.push_back(ms); }}};
};

TEST_F(CopiaDeRede, FTPQueFalhaSemExcecaoETentadoNVezesComPausaW) {
  const std::string origem = "FTP:127.0.0.1\\upd\\bin\\x.exe";
  // Marking the command log makes Novas return only the commands sent after this point.
  ftp_->Comandos().Marque();
  // Three attempts with W=2 give three lines and three 2000 ms pauses, including one after the
  // last attempt. These lines carry no failure reason.
  EXPECT_FALSE(vq::CopieArquivo(origem, Destino(), "usuario", "errada", true, &log_, "", 0, 3, 2));
  std::vector<std::string> esperadas;
  for (int n = 1; n <= 3; ++n)
    esperadas.push_back(" - Tentativa (" + std::to_string(n) + "/3) de download por FTP de " + origem +
                        " falhou. Aguardando 2 segundos antes de tentar novamente ");
  EXPECT_EQ(Linhas(), esperadas);
  EXPECT_EQ(pausas_, (std::vector<int>{2000, 2000, 2000}));
  int logins = 0;
  // Each attempt logs in anew, so USER is seen once per attempt.
  for (const auto& c : ftp_->Comandos().Novas()) logins += c == "USER usuario";
  EXPECT_EQ(logins, 3);
  // The last error is message 20 with the host and the server's reply, followed by the exception
  // class after CR LF.
  EXPECT_EQ(vq::UltimoErro(),
            Mensagem(20, {"127.0.0.1", "Authentication failed."}) + "\r\nExceptionClass=EvqRespostaFTP");
  EXPECT_EQ(vqtest::LeiaArquivo(Destino()), "antigo");
  EXPECT_FALSE(vqtest::Existe(Backup()));
}

TEST_F(CopiaDeRede, ArquivoFTPAusenteEUmaExcecaoRegistradaComSuaClasse) {
  const std::string origem = "FTPPASSIVO:127.0.0.1\\upd\\bin\\nao.exe";
  // A missing file raises EvqArquivoNaoEncontradoFTP, and its class and text appear in each line.
  // W=0 still writes "Aguardando 0 segundos".
  EXPECT_FALSE(vq::CopieArquivo(origem, Destino(), "usuario", "senha", true, &log_, "", 0, 2, 0));
  const std::string motivo = Mensagem(17, {"nao.exe"}) + " FTP: 127.0.0.1";
  EXPECT_EQ(Linhas(), (std::vector<std::string>{
                          " - Tentativa (1/2) de download por FTP de " + origem +
                              " falhou. Motivo da falha: EvqArquivoNaoEncontradoFTP, " + motivo +
                              ". Aguardando 0 segundos antes de tentar novamente ",
                          " - Tentativa (2/2) de download por FTP de " + origem +
                              " falhou. Motivo da falha: EvqArquivoNaoEncontradoFTP, " + motivo +
                              ". Aguardando 0 segundos antes de tentar novamente ",
                      }));
  EXPECT_EQ(vqtest::LeiaArquivo(Destino()), "antigo");
  EXPECT_FALSE(vqtest::Existe(Backup()));
}

TEST_F(CopiaDeRede, HTTPSemTentativasViraMensagem16EORestauroDoAnterior) {
  const std::string url = http_->Url("http", "/status/404");
  // N=0 means a single attempt. Its line has no count and no wait text, no pause happens despite
  // W=5, and the last error becomes message 16 around the reason.
  EXPECT_FALSE(vq::CopieArquivo(url, Destino(), "", "", true, &log_, "", 0, 0, 5));
  const std::string motivo = "Erro de HTTP: 404 no download de " + url;
  EXPECT_EQ(Linhas(), (std::vector<std::string>{"Download por HTTP de " + url +
                                                " falhou. Motivo da falha: EvqErroHTTP, " + motivo + "."}));
  EXPECT_EQ(vq::UltimoErro(), Mensagem(16, {motivo}));
  EXPECT_TRUE(pausas_.empty());
  EXPECT_EQ(vqtest::LeiaArquivo(Destino()), "antigo");
  EXPECT_FALSE(vqtest::Existe(Backup()));
}

TEST_F(CopiaDeRede, HTTPQueSempreFalhaDeixaAUltimaFalhaComoTexto) {
  const std::string url = http_->Url("http", "/status/500");
  // With N=2, each failed attempt logs one line, and the last error is the last reason as plain
  // text rather than message 16.
  EXPECT_FALSE(vq::CopieArquivo(url, Destino(), "", "", true, &log_, "", 0, 2, 1));
  EXPECT_EQ(log_.Count(), 2);
  EXPECT_EQ(vq::UltimoErro(), "Erro de HTTP: 500 no download de " + url);
  EXPECT_EQ(pausas_, (std::vector<int>{1000, 1000}));
  EXPECT_EQ(vqtest::LeiaArquivo(Destino()), "antigo");
}

TEST_F(CopiaDeRede, DownloadsBemSucedidosSubstituemOArquivoEApagamOBackup) {
  // Successful downloads log nothing and leave no backup; log_.Count() is checked only after both.
  EXPECT_TRUE(vq::CopieArquivo("FTP:127.0.0.1\\upd\\bin\\x.exe", Destino(), "usuario", "senha", true, &log_, "", 0,
                               1, 1))
      << vq::UltimoErro();
  EXPECT_EQ(vqtest::LeiaArquivo(Destino()), "novo-ftp");
  EXPECT_FALSE(vqtest::Existe(Backup()));

  // The extra CA lets the client accept the test server's certificate. The HTTPS download then
  // goes through the proxy given by host and port.
  vq::DefinaArquivoCAExtra(http_->CA("ca.pem"));
  http_->Registro().Marque();
  EXPECT_TRUE(vq::CopieArquivo(http_->Url("https", "/arquivos/x.exe"), Destino(), "", "", true, &log_, "127.0.0.1",
                               http_->Porta("proxy"), 1, 1))
      << vq::UltimoErro();
  EXPECT_EQ(vqtest::LeiaArquivo(Destino()), "novo-https");
  EXPECT_FALSE(vqtest::Existe(Backup()));
  // rfind at position 0 is a starts-with test: the first request the servers saw must be the
  // proxy's CONNECT.
  EXPECT_EQ(http_->Registro().Novas().front().rfind("proxy CONNECT", 0), 0u);
  EXPECT_EQ(log_.Count(), 0);
}

TEST_F(CopiaDeRede, EnvioParaLocalHTTPVaiPorFTP) {
  vqtest::GraveArquivo(pasta_ / "local.bin", "enviado");
  ftp_->Comandos().Marque();
  // With backup false, the local file is sent. The HTTP destination is turned into an FTP
  // location, so the file lands under the same path in the user's FTP home.
  EXPECT_TRUE(vq::CopieArquivo(pasta_ / "local.bin", "http://127.0.0.1/upd/enviado.bin", "usuario", "senha", false,
                               &log_, "", 0, 1, 1))
      << vq::UltimoErro();
  EXPECT_EQ(vqtest::LeiaArquivo(ftp_->Casa("usuario") + "/upd/enviado.bin"), "enviado");
}

}  // namespace
