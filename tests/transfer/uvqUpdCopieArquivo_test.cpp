// Tests of the fetch from update locations: location kinds, backups, the local
// copy and the attempt loop (network attempts replaced by doubles).
#include "transfer/uvqUpdCopieArquivo.h"

#include <filesystem>
#include <stdexcept>

#include "platform/platform.h"
#include "support/uvqUpdException.h"
#include "support/uvqUpdLog.h"
#include "support/uvqUpdTranslator.h"
#include "support/uvqUpdUtil.h"
#include "vqtest.h"

namespace {

namespace fs = std::filesystem;
using vqtest::Existe;
using vqtest::GraveArquivo;
using vqtest::LeiaArquivo;

// Prefixes are matched without regard to letter case. FTP, FtpPassivo and FTPNATIVO all count as
// FTP, while FTPX, plain paths and empty text match no kind.
TEST(LocaisUpdate, KindsAreToldByTheirPrefix) {
  struct Caso {
    const char* local;
    bool ftp, http, https, dds;
  } casos[] = {
      {"ftp:host\\dir\\f.exe", true, false, false, false},
      {"FtpPassivo:host\\dir\\f.exe", true, false, false, false},
      {"FTPNATIVO:host\\f.exe", true, false, false, false},
      {"FTPX:host", false, false, false, false},
      {"http://h/a", false, true, false, false},
      {"HTTPS://h/a", false, false, true, false},
      {"dds:x", false, false, false, true},
      {"/srv/upd/f", false, false, false, false},
      {"", false, false, false, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.local);
    EXPECT_EQ(vq::EhLocalFTP(c.local), c.ftp);
    EXPECT_EQ(vq::EhLocalHTTP(c.local), c.http);
    EXPECT_EQ(vq::EhLocalHTTPS(c.local), c.https);
    EXPECT_EQ(vq::EhLocalDDS(c.local), c.dds);
  }
}

TEST(LocaisUpdate, BackupNamesAndHttpToFtpConversion) {
  // NomeBackup puts an underscore before the file name, in the same directory, with either
  // separator.
  EXPECT_EQ(vq::NomeBackup("/app/vqExec"), "/app/_vqExec");
  EXPECT_EQ(vq::NomeBackup("x.exe"), "_x.exe");
  EXPECT_EQ(vq::NomeBackup("C:\\App\\x.exe"), "C:\\App\\_x.exe");
  // ConvertaHTTPParaFTP drops the scheme, keeps the host and writes the path with backslashes
  // after "FTP:", for HTTP and HTTPS alike.
  EXPECT_EQ(vq::ConvertaHTTPParaFTP("http://h/a/b.exe"), "FTP:h\\a\\b.exe");
  EXPECT_EQ(vq::ConvertaHTTPParaFTP("HTTPS://h/b.exe"), "FTP:h\\b.exe");
}

// Only the text between the user's colon and the @ that ends the user part is masked; in "u:s@g@h"
// the mask runs to the last @. A colon and @ in the path after the host, a user without password
// and a plain path all stay as given.
TEST(LocaisUpdate, PasswordsInsideLocationsAreMasked) {
  struct Caso {
    const char* local;
    const char* mostrado;
  } casos[] = {
      {"http://u:segredo@h:8/a/b", "http://u:***@h:8/a/b"},
      {"HTTPS://u:s@g@h/a", "HTTPS://u:***@h/a"},
      {"https://u@h/a", "https://u@h/a"},
      {"http://h/a:b@c", "http://h/a:b@c"},
      {"FTP:u:segredo@h\\dir\\f.exe", "FTP:u:***@h\\dir\\f.exe"},
      {"FtpPassivo:u:x@h\\f", "FtpPassivo:u:***@h\\f"},
      {"FTP:h\\a:b@c\\f", "FTP:h\\a:b@c\\f"},
      {"FTP:u@h\\f", "FTP:u@h\\f"},
      {"/srv/u:p@x/f", "/srv/u:p@x/f"},
  };
  for (const auto& c : casos) EXPECT_EQ(vq::LocalSemSenha(c.local), c.mostrado) << c.local;
}

class CopieArquivo : public vqtest::TesteComPasta {
 protected:
  // Each test starts with no last error and with "velho" in app/x.exe, the destination.
  void SetUp() override {
    TesteComPasta::SetUp();
    vq::LimpeUltimoErro();
    GraveArquivo(Arq("app/x.exe"), "velho");
  }
  bool Copie(const std::string& origem, int tentativas = 1, int espera = 1, bool backup = true) {
    // Copie passes the fixed user u and password p, no proxy, and this fixture's log.
    return vq::CopieArquivo(origem, destino, "u", "p", backup, &log, "", 0, tentativas, espera);
  }
  std::vector<std::string> Linhas() const {
    std::vector<std::string> r;
    // Only the text up to " : " is stripped, so the " - " parts that follow stay in the expected
    // texts.
    for (const auto& l : log.Linhas()) r.push_back(l.substr(l.find(" : ") + 3));
    return r;
  }

  std::string destino = Arq("app/x.exe");
  vq::TvqUpdLog log;
  std::vector<int> pausas;
  std::vector<std::string> chamadas;
};

// A read-only backup left by an earlier run is removed before the copy, and no backup remains
// after success.
TEST_F(CopieArquivo, LocalCopyReplacesTheFileAndDropsTheBackup) {
  GraveArquivo(Arq("upd/x.exe"), "novo");
  GraveArquivo(Arq("app/_x.exe"), "de outra vez");
  ASSERT_EQ(vq::plat::DefinaSomenteLeitura(Arq("app/_x.exe")), 0);
  EXPECT_TRUE(Copie(Arq("upd/x.exe")));
  EXPECT_EQ(LeiaArquivo(destino), "novo");
  EXPECT_FALSE(Existe(Arq("app/_x.exe")));
  EXPECT_EQ(vq::UltimoErro(), "");
}

TEST_F(CopieArquivo, LocalCopyCreatesTheDestinationDirectory) {
  GraveArquivo(Arq("upd/y"), "novo");
  destino = Arq("nova/pasta/y");
  // Missing directories above the destination are created.
  EXPECT_TRUE(Copie(Arq("upd/y")));
  EXPECT_EQ(LeiaArquivo(destino), "novo");
}

TEST_F(CopieArquivo, FailedCopyRestoresThePreviousFile) {
  // On failure, the previous file is restored from its backup, the backup is gone, and the last
  // error starts with the fixed copy text.
  EXPECT_FALSE(Copie(Arq("upd/nao-existe")));
  EXPECT_EQ(LeiaArquivo(destino), "velho");
  EXPECT_FALSE(Existe(Arq("app/_x.exe")));
  const std::string erro = vq::UltimoErro();
  EXPECT_TRUE(erro.starts_with("Erro ao copiar o arquivo \"" + Arq("upd/nao-existe") + "\" para \"" + destino +
                               "\". Mensagem de erro: "))
      << erro;
  EXPECT_EQ(vq::plat::ListeDiretorio(Arq("app")).size(), 1u);  // no temporary file left
}

// Blank and DDS sources return false without an error text, and the destination is neither touched
// nor backed up.
TEST_F(CopieArquivo, BlankAndDdsSourcesTransferNothing) {
  EXPECT_FALSE(Copie("  \t"));
  EXPECT_EQ(vq::UltimoErro(), "");
  EXPECT_FALSE(Copie("DDS:qualquer"));
  EXPECT_EQ(vq::UltimoErro(), "");
  EXPECT_EQ(LeiaArquivo(destino), "velho");
  EXPECT_FALSE(Existe(Arq("app/_x.exe")));
}

TEST_F(CopieArquivo, BackupThatCannotBeRemovedStopsTheTransfer) {
  // A non-empty directory under the backup name cannot be deleted, so the transfer stops before
  // the destination is touched.
  fs::create_directories(Arq("app/_x.exe/ocupado"));
  GraveArquivo(Arq("upd/x.exe"), "novo");
  EXPECT_FALSE(Copie(Arq("upd/x.exe")));
  EXPECT_TRUE(vq::UltimoErro().starts_with("Erro ao excluir o arquivo \"" + Arq("app/_x.exe") + "\"."))
      << vq::UltimoErro();
  EXPECT_EQ(LeiaArquivo(destino), "velho");
}

TEST_F(CopieArquivo, ABackupWithoutItsFileIsNeverDeleted) {
  // A run that ended between the backup and the new file left only _x.exe.
  fs::remove(destino);
  GraveArquivo(Arq("app/_x.exe"), "anterior");
  // With only the backup present, a failed copy puts the backup back as the destination.
  EXPECT_FALSE(Copie(Arq("upd/nao-existe")));
  EXPECT_EQ(LeiaArquivo(destino), "anterior");
  EXPECT_FALSE(Existe(Arq("app/_x.exe")));

  // A successful copy over a lone backup writes the new file and then removes the backup.
  fs::rename(destino, Arq("app/_x.exe"));
  GraveArquivo(Arq("upd/x.exe"), "novo");
  EXPECT_TRUE(Copie(Arq("upd/x.exe")));
  EXPECT_EQ(LeiaArquivo(destino), "novo");
  EXPECT_FALSE(Existe(Arq("app/_x.exe")));

  fs::rename(destino, Arq("app/_x.exe"));
  // Called directly while the destination is missing, ApagueBackupDestino keeps the backup,
  // returns false and says so in the last error.
  EXPECT_FALSE(vq::ApagueBackupDestino(destino));
  EXPECT_EQ(LeiaArquivo(Arq("app/_x.exe")), "novo");
  EXPECT_NE(vq::UltimoErro().find("is kept"), std::string::npos) << vq::UltimoErro();
}

TEST_F(CopieArquivo, WithoutBackupAMissingDestinationIsSimplyCreated) {
  fs::remove(destino);
  GraveArquivo(Arq("upd/x.exe"), "novo");
  // Without backup, a missing destination is just created. With backup, a missing destination only
  // means there is nothing to back up.
  EXPECT_TRUE(Copie(Arq("upd/x.exe"), 1, 1, false));
  EXPECT_EQ(LeiaArquivo(destino), "novo");
  fs::remove(destino);
  EXPECT_TRUE(Copie(Arq("upd/x.exe")));  // nothing to back up is fine too
}

TEST_F(CopieArquivo, FtpAttemptsThatFailAreRetriedWithPauses) {
  // The double fills the FTP slot: it records each call's origin, destination, user and password,
  // then fails. During the call the old file sits under its backup name.
  vq::TvqGanchoTentativasDownload gancho({
      [&](const std::string& o, const std::string& d, const std::string& u, const std::string& s) {
        chamadas.push_back(o + "|" + d + "|" + u + "|" + s);
        EXPECT_FALSE(Existe(destino));  // the old file waits under its backup name
        EXPECT_TRUE(Existe(Arq("app/_x.exe")));
        return false;
      },
      nullptr,
      [&](int ms) { pausas.push_back(ms); },
  });
  // Three attempts with W=2 give three calls and three 2000 ms pauses, and the old file is
  // restored at the end.
  EXPECT_FALSE(Copie("FTP:h\\d\\x.exe", 3, 2));
  EXPECT_EQ(chamadas.size(), 3u);
  EXPECT_EQ(chamadas[0], "FTP:h\\d\\x.exe|" + destino + "|u|p");
  EXPECT_EQ(pausas, (std::vector<int>{2000, 2000, 2000}));
  std::vector<std::string> esperadas;
  for (int n = 1; n <= 3; ++n)
    esperadas.push_back(" -  - Tentativa (" + std::to_string(n) +
                        "/3) de download por FTP de FTP:h\\d\\x.exe falhou. Aguardando 2 segundos antes de tentar "
                        "novamente ");
  EXPECT_EQ(Linhas(), esperadas);
  EXPECT_EQ(LeiaArquivo(destino), "velho");
}

TEST_F(CopieArquivo, HttpExceptionsBecomeLogLinesAndFinallyMessage16) {
  // The HTTP double writes a partial file and throws. With N=0 there is one call and no pause, and
  // the line names the standard exception as "Exception". The last error is message 16, which
  // reads "Erro inesperado: boom", and the partial bytes never reach the destination.
  vq::TvqGanchoTentativasDownload gancho({
      nullptr,
      [&](const std::string& url, const std::string& d, const std::string&, const std::string&,
          const std::string&, int) -> bool {
        chamadas.push_back(url);
        GraveArquivo(d, "parcial");
        throw std::runtime_error("boom");
      },
      [&](int ms) { pausas.push_back(ms); },
  });
  EXPECT_FALSE(Copie("http://h/x.exe", 0, 5));
  EXPECT_EQ(chamadas.size(), 1u);
  EXPECT_TRUE(pausas.empty());
  EXPECT_EQ(Linhas(), (std::vector<std::string>{
                          " - Download por HTTP de http://h/x.exe falhou. Motivo da falha: Exception, boom."}));
  EXPECT_EQ(vq::UltimoErro(), vq::Mensagem(16, {"boom"}));
  EXPECT_EQ(vq::UltimoErro(), "Erro inesperado: boom");
  EXPECT_EQ(LeiaArquivo(destino), "velho");

  // A fresh log for the second run, where the HTTPS location goes through the same HTTP slot.
  log = vq::TvqUpdLog();
  chamadas.clear();
  EXPECT_FALSE(Copie("HTTPS://h/x.exe", 2, 1));
  EXPECT_EQ(chamadas.size(), 2u);
  // Two attempts with W=1 give two 1000 ms pauses.
  EXPECT_EQ(pausas, (std::vector<int>{1000, 1000}));
  EXPECT_EQ(vq::UltimoErro(), "boom");  // the last attempt's reason
  ASSERT_EQ(Linhas().size(), 2u);
  EXPECT_EQ(Linhas()[1],
            " -  - Tentativa (2/2) de download por HTTP de HTTPS://h/x.exe falhou. Motivo da falha: Exception, "
            "boom. Aguardando 1 segundos antes de tentar novamente ");
  EXPECT_EQ(LeiaArquivo(destino), "velho");
}

TEST_F(CopieArquivo, ExceptionClassNamesAppearInTheLog) {
  vq::TvqUpdLog outro;
  // Throwing the project's own exception puts its class name, TvqUpdException, into the line.
  vq::TvqGanchoTentativasDownload gancho({
      [&](const std::string&, const std::string&, const std::string&, const std::string&) -> bool {
        throw vq::TvqUpdException("sem rede", outro);
      },
      nullptr,
      [](int) {},
  });
  EXPECT_FALSE(Copie("FTPPASSIVO:h\\x.exe", 1, 0));
  ASSERT_EQ(Linhas().size(), 1u) << vq::UltimoErro();
  EXPECT_EQ(Linhas()[0],
            " -  - Tentativa (1/1) de download por FTP de FTPPASSIVO:h\\x.exe falhou. Motivo da falha: "
            "TvqUpdException, sem rede. Aguardando 0 segundos antes de tentar novamente ");
}

TEST_F(CopieArquivo, SuccessfulAttemptAfterAFailure) {
  int vez = 0;
  // The first call throws and the second writes the file, so the copy succeeds with one logged
  // failure and the backup removed.
  vq::TvqGanchoTentativasDownload gancho({
      nullptr,
      [&](const std::string&, const std::string& d, const std::string&, const std::string&, const std::string&,
          int) {
        if (++vez == 1) throw std::runtime_error("timeout");
        GraveArquivo(d, "baixado");
        return true;
      },
      [&](int ms) { pausas.push_back(ms); },
  });
  EXPECT_TRUE(Copie("http://h/x.exe", 3, 1));
  EXPECT_EQ(vez, 2);
  EXPECT_EQ(LeiaArquivo(destino), "baixado");
  EXPECT_FALSE(Existe(Arq("app/_x.exe")));
  EXPECT_EQ(Linhas().size(), 1u);
}

TEST_F(CopieArquivo, SendingToAnHttpLocationGoesOverFtp) {
  // Sending a local file to an HTTP location reaches the FTP slot with the converted location, and
  // a null log is accepted.
  vq::TvqGanchoTentativasDownload gancho({
      [&](const std::string& o, const std::string& d, const std::string&, const std::string&) {
        chamadas.push_back(o + ">" + d);
        return true;
      },
      nullptr,
      [](int) {},
  });
  EXPECT_TRUE(vq::CopieArquivo(destino, "http://h/a/b.exe", "", "", true, nullptr, "", 0, 1, 1));
  EXPECT_EQ(chamadas, (std::vector<std::string>{destino + ">FTP:h\\a\\b.exe"}));
  // The local source stays as it was.
  EXPECT_EQ(LeiaArquivo(destino), "velho");
}

TEST(TimeoutTransferencia, SixtySecondsUnlessChanged) {
  // The transfer time-out is a global with a 60 s default, so the test puts the default back.
  EXPECT_EQ(vq::TimeoutTransferenciaMS(), 60000);
  vq::DefinaTimeoutTransferenciaMS(500);
  EXPECT_EQ(vq::TimeoutTransferenciaMS(), 500);
  vq::DefinaTimeoutTransferenciaMS(60000);
}

}  // namespace
