// FTP transfers against a real pyftpdlib server on loopback: location parts,
// listing lines, and tables of download and upload scenarios with their messages.
#include "transfer/uvqUpdFTP.h"

#include <gtest/gtest.h>

#include <iostream>

#include <filesystem>
#include <memory>

#include "fixtures/servidores_teste.h"
#include "platform/platform.h"
#include "support/uvqUpdTranslator.h"
#include "support/uvqUpdUtil.h"
#include "transfer/uvqUpdArquivoDownload.h"
#include "transfer/uvqUpdClienteFTP.h"
#include "transfer/uvqUpdCopieArquivo.h"
#include "vqtest.h"

namespace {

using vq::Mensagem;

// ---------------------------------------------------------------- location parts

TEST(LocalFTP, DecomposicaoDeLocais) {
  // DecomponhaLocalFTP takes the host from between the colon and the first backslash and the file
  // from after the last separator. The rest becomes a directory with forward slashes and a
  // trailing slash. Blanks around parts are trimmed, a trailing separator leaves the file empty,
  // and no backslash leaves only a host. A colon after the host also ends the directory, so
  // "x:f.exe" gives directory "x:/" and file "f.exe".
  struct Caso {
    const char* local;
    const char* host;
    const char* arquivo;
    const char* diretorio;
  } casos[] = {
      {"FTP:ftphost\\updates\\bin\\setup.exe", "ftphost", "setup.exe", "updates/bin/"},
      {"FTP:ftphost\\setup.exe", "ftphost", "setup.exe", ""},
      {"FTP: ftphost \\ a\\f.exe ", "ftphost", "f.exe", "a/"},
      {"FTP:h\\a/b\\f.exe", "h", "f.exe", "a/b/"},
      {"FTP:h\\dir\\", "h", "", "dir/"},
      {"FTP:h", "h", "", ""},
      {"FTP:\\f.exe", "", "f.exe", ""},
      {"FTP:h\\x:f.exe", "h", "f.exe", "x:/"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.local);
    auto l = vq::DecomponhaLocalFTP(c.local);
    EXPECT_EQ(l.host, c.host);
    EXPECT_EQ(l.arquivo, c.arquivo);
    EXPECT_EQ(l.diretorio, c.diretorio);
  }
}

TEST(LocalFTP, NormalizacaoETrecho) {
  // Backslashes become slashes, one trailing slash is kept, and empty stays empty.
  EXPECT_EQ(vq::NormalizeDiretorioFTP("a\\b"), "a/b/");
  EXPECT_EQ(vq::NormalizeDiretorioFTP("a\\b\\"), "a/b/");
  EXPECT_EQ(vq::NormalizeDiretorioFTP(""), "");
  // ExtraiaTrecho returns the text after the first start mark up to the end mark. Without an end
  // mark it runs to the end of the text; without a start mark it begins at the start.
  EXPECT_EQ(vq::ExtraiaTrecho("FTP:host\\a\\f", ":", "\\"), "host");
  EXPECT_EQ(vq::ExtraiaTrecho("FTP:host", ":", "\\"), "host");
  EXPECT_EQ(vq::ExtraiaTrecho("host\\a", ":", "\\"), "host");
}

// ---------------------------------------------------------------- listing lines

TEST(ListagemFTP, LinhasConhecidasEDesconhecidas) {
  using T = vq::TTipoEntradaFTP;
  // AnaliseLinhaListagemFTP reads Unix ls lines and Windows server lines. A link's name stops
  // before " -> ", a missing group column is accepted, a device's size is the number after the
  // comma, an ACL "+" and a trailing CR are tolerated, and a <DIR> entry has size -1. Other
  // formats, the "total" line, empty lines, sizes past 64 bits and lines without a name give no
  // entry.
  struct Caso {
    const char* linha;
    bool valida;
    const char* nome;
    long long tamanho;
    T tipo;
  } casos[] = {
      {"-rw-r--r--   1 owner    group        1234 Jan 31 14:05 setup.exe", true, "setup.exe", 1234, T::Arquivo},
      {"-rw-r--r--   1 owner    group  5000000000 Feb  1  2021 big file.bin", true, "big file.bin", 5000000000LL,
       T::Arquivo},
      {"drwxr-xr-x   2 owner    group        4096 Mar 10 09:00 bin", true, "bin", 4096, T::Diretorio},
      {"lrwxrwxrwx   1 owner    group          11 Apr  2 10:00 atual -> v2/setup.exe", true, "atual", 11,
       T::Link},
      {"-rw-r--r--   1 ftp          77 Dec 24 23:59 sem_grupo.txt", true, "sem_grupo.txt", 77, T::Arquivo},
      {"crw-rw-rw-   1 root     root       1,   3 Jan  1 00:00 null", true, "null", 3, T::Outro},
      {"prw-r--r--   1 owner    group           0 Jan  1 00:00 fila", true, "fila", 0, T::Outro},
      {"-rw-r--r--+  1 owner    group          10 Jan  1  2020 acl.txt\r", true, "acl.txt", 10, T::Arquivo},
      {"01-31-22  02:05PM                 1234 setup.exe", true, "setup.exe", 1234, T::Arquivo},
      {"01-31-2022  14:05       <DIR>          Pasta Nova", true, "Pasta Nova", -1, T::Diretorio},
      {"+i8388621.29609,m824255902,/,\tpub", false, "", 0, T::Outro},
      {"total 12", false, "", 0, T::Outro},
      {"", false, "", 0, T::Outro},
      {"-rw-r--r--   1 owner    group 99999999999999999999 Jan 31 14:05 huge", false, "", 0, T::Outro},
      {"-rw-r--r--   1 owner    group        1234 Jan 31 14:05", false, "", 0, T::Outro},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.linha);
    auto e = vq::AnaliseLinhaListagemFTP(c.linha);
    // ASSERT ends the test at the first mismatch, so e is read only when it holds an entry.
    ASSERT_EQ(e.has_value(), c.valida);
    if (!c.valida) continue;
    EXPECT_EQ(e->nome, c.nome);
    EXPECT_EQ(e->tamanho, c.tamanho);
    EXPECT_EQ(e->tipo, c.tipo);
  }
}

// ---------------------------------------------------------------- against the server

// The command the client sends for one the Linux client sends: WinINet opens
// data connections with the IPv4 commands and lists names with LIST.
std::string ComandoDoSistema(const std::string& comando) {
#ifdef _WIN32
  // All three commands are four letters long, so substr(4) keeps whatever arguments follow.
  for (auto [linux, windows] : {std::pair<const char*, const char*>{"EPRT", "PORT"}, {"EPSV", "PASV"}, {"NLST", "LIST"}})
    if (comando.rfind(linux, 0) == 0) return windows + comando.substr(4);
#endif
  // On other systems the command is expected as given.
  return comando;
}

// True when each expected text starts one of the lines, in this order.
::testing::AssertionResult ComandosEmOrdem(const std::vector<std::string>& linhas,
                                           std::vector<std::string> esperados) {
  // Expected texts are mapped first, so the scenario tables can use the Linux client's commands on
  // both systems.
  for (auto& e : esperados) e = ComandoDoSistema(e);
#ifdef _WIN32
  // WinINet sets the transfer type before it opens the data connection.
  for (std::size_t k = 0; k + 1 < esperados.size(); ++k)
    if ((esperados[k] == "PORT" || esperados[k] == "PASV") && esperados[k + 1] == "TYPE I")
      std::swap(esperados[k], esperados[k + 1]);
#endif
  // This is a subsequence match: i moves on only when a line starts with the next expected text.
  // The texts must therefore appear in this order, and other lines may come between them.
  std::size_t i = 0;
  for (const auto& l : linhas)
    if (i < esperados.size() && l.rfind(esperados[i], 0) == 0) ++i;
  if (i == esperados.size()) return ::testing::AssertionSuccess();
  std::string todas;
  for (const auto& l : linhas) todas += "\n  " + l;
  // The failure names the first text not found and lists every command the server saw.
  return ::testing::AssertionFailure() << "missing \"" << esperados[i] << "\" in:" << todas;
}

// AlgumComeca checks for commands that must not appear at all, after the same platform mapping.
bool AlgumComeca(const std::vector<std::string>& linhas, const std::string& prefixo) {
  for (const auto& l : linhas)
    if (l.rfind(ComandoDoSistema(prefixo), 0) == 0) return true;
  return false;
}

// The server's reply text for a path that does not exist, part of several expected messages.
const std::string kErroServidorInexistente = "No such file or directory.";

// One FTP server runs for the whole suite. Each test points the global FTP port at it and rebuilds
// the files the scenarios read, since some scenarios change them.
class FTPServidor : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { servidor_ = std::make_unique<vqtest::ServidorFTPTeste>(); }
  static void TearDownTestSuite() { servidor_.reset(); }

  void SetUp() override {
    vq::DefinaPortaFTP(servidor_->Porta());
    vq::LimpeUltimoErro();
    std::string casa = servidor_->Casa("usuario");
    // Fixed contents let each scenario tell which file was fetched: the root f.bin, the one under
    // a/b, or the upper-case SETUP.EXE used by the letter-case retries.
    vqtest::GraveArquivo(casa + "/f.bin", "conteudo-raiz");
    vqtest::GraveArquivo(casa + "/a/b/f.bin", "conteudo-ab");
    vqtest::GraveArquivo(casa + "/SETUP.EXE", "programa");
    vqtest::GraveArquivo(casa + "/vazio.bin", "");
    vqtest::GraveArquivo(casa + "/some.bin", "vai sumir");
    // A 1000-byte file, against which the listing announces 990 in the excess scenario. The two
    // 300000-byte files serve the dropped and the slow transfers.
    vqtest::GraveArquivo(casa + "/excesso.bin", std::string(1000, 'e'));
    vqtest::GraveArquivo(casa + "/cortado.bin", std::string(300000, 'c'));
    vqtest::GraveArquivo(casa + "/lento.bin", std::string(300000, 'l'));
    vqtest::GraveArquivo(casa + "/pasta com espaço/relatório final.txt", "acentos");
    // "ocupado" is the directory the download table expects to be refused with 450; "up" receives
    // the uploads.
    std::filesystem::create_directories(casa + "/ocupado");
    std::filesystem::create_directories(casa + "/up");
    // The anonymous user has a home of its own.
    vqtest::GraveArquivo(servidor_->Casa("anonimo") + "/pub.txt", "publico");
  }

  void TearDown() override {
    // Port and transfer time-out are globals, so both go back to their defaults.
    vq::DefinaPortaFTP(21);
    vq::DefinaTimeoutTransferenciaMS(60000);
  }

  // A stalled server answers again: a log-in with a generous time-out.
  static void EspereServidorLivre() {
    // Conecte blocks until the log-in is answered, with 15 s allowed, so whatever runs next finds
    // the server responsive.
    vq::TvqClienteFTP c;
    c.Endereco = "127.0.0.1";
    c.Porta = servidor_->Porta();
    c.Usuario = "usuario";
    c.Senha = "senha";
    c.TimeoutSocketMS = 15000;
    c.Conecte();
  }

  static inline std::unique_ptr<vqtest::ServidorFTPTeste> servidor_;
  vqtest::PastaTemporaria pasta_;
};

// One row of the download table. porta picks the normal port, one where the server refuses with
// 421, or one where it never answers. resultado says whether TransfiraArquivoFTP should return
// true, return false or throw.
struct CenarioDownload {
  std::string nome;
  std::string local;
  std::string usuario = "usuario";
  std::string senha = "senha";
  enum { Normal, Recusa421, Muda } porta = Normal;
  enum { Sucesso, Falha, Excecao } resultado = Sucesso;
  std::string conteudo;               // Sucesso: the destination's bytes
  std::string erro;                   // Falha/Excecao: UltimoErro exactly...
  bool erroPrefixo = false;           // ...or only its start
  std::vector<std::string> comandos;  // server log, in order (line starts)
  std::vector<std::string> ausentes;  // commands that must not appear
  // Applied to the global transfer time-out before the row runs.
  int timeoutTransferenciaMS = 60000;
};

// Errors from an FTP reply carry the exception class after a CR LF in the last error.
std::string ComClasse(const std::string& texto) { return texto + "\r\nExceptionClass=EvqRespostaFTP"; }

std::vector<CenarioDownload> CenariosDownload() {
  const std::string h = "127.0.0.1";
  // A prefix of message 15 for rows whose detail text varies, such as time-outs and dropped
  // connections.
  std::string prefixo15 = Mensagem(15, {""});
  prefixo15.resize(prefixo15.size() - 1);  // up to the opening quote
  std::vector<CenarioDownload> v;
  // add copies the row, and c is reset with {} before each row so every field starts from its
  // default.
  auto add = [&](CenarioDownload c) { v.push_back(std::move(c)); };
  CenarioDownload c;

  // Active mode at the log-in directory: no CWD and a data connection by EPRT. Both name listings
  // come before the binary RETR, and no passive command is sent.
  c = {};
  c.nome = "active mode, login directory: no directory change";
  c.local = "FTP:" + h + "\\f.bin";
  c.conteudo = "conteudo-raiz";
  c.comandos = {"USER usuario", "EPRT", "NLST", "LIST", "TYPE I", "RETR f.bin"};
  c.ausentes = {"CWD", "EPSV", "PASV"};
  add(c);

  // Passive mode changes to the home directory with "~" before the relative directory, and never
  // to "/".
  c = {};
  c.nome = "passive mode, home then the remote directory";
  c.local = "FtpPassivo:" + h + "\\a\\b\\f.bin";
  c.conteudo = "conteudo-ab";
  c.comandos = {"CWD ~", "CWD a/b/", "EPSV", "NLST", "RETR f.bin"};
  c.ausentes = {"EPRT", "CWD /"};
  add(c);

  // The user semtil is refused "~", so "/" is tried before the relative directory.
  c = {};
  c.nome = "\"~\" refused: \"/\" instead";
  c.local = "FTPPASSIVO:" + h + "\\a\\b\\f.bin";
  c.usuario = "semtil";
  c.conteudo = "conteudo-ab";
  c.comandos = {"CWD ~", "CWD /", "CWD a/b/", "RETR f.bin"};
  add(c);

  // A refused password ends the attempt with message 20, before any listing.
  c = {};
  c.nome = "wrong password: message 20";
  c.local = "FTP:" + h + "\\f.bin";
  c.senha = "errada";
  c.resultado = CenarioDownload::Falha;
  c.erro = ComClasse(Mensagem(20, {h, "Authentication failed."}));
  c.ausentes = {"NLST"};
  add(c);

  // A 421 greeting gives message 19 with the server's text.
  c = {};
  c.nome = "421 on connect: message 19";
  c.local = "FTP:" + h + "\\f.bin";
  c.porta = CenarioDownload::Recusa421;
  c.resultado = CenarioDownload::Falha;
  c.erro = ComClasse(Mensagem(19, {h, "Numero maximo de conexoes atingido."}));
  add(c);

  // Any other log-in reply, here 534, gives message 21 with the system text for that code and the
  // server's text.
  c = {};
  c.nome = "other login reply: message 21 with the code's system text";
  c.local = "FTP:" + h + "\\f.bin";
  c.usuario = "bloqueado";
  c.resultado = CenarioDownload::Falha;
  c.erro = ComClasse(Mensagem(21, {h, vq::TextoErroSistema(534), "Politica de seguranca recusa o login."}));
  add(c);

  // A server that never answers runs into the log-in time-out, and only the fixed start of message
  // 15 is compared.
  c = {};
  c.nome = "silent server: log-in time-out, message 15";
  c.local = "FTP:" + h + "\\f.bin";
  c.porta = CenarioDownload::Muda;
  c.resultado = CenarioDownload::Falha;
  c.erro = prefixo15;
  c.erroPrefixo = true;
  add(c);

  // The name listing is still taken after the failed CWD, but no RETR follows, so the f.bin in the
  // log-in directory is not fetched. The result is message 22 with the directory and the server's
  // text.
  c = {};
  c.nome = "missing directory, same name in the root: message 22";
  c.local = "FTP:" + h + "\\nao\\existe\\f.bin";
  c.resultado = CenarioDownload::Falha;
  c.erro = ComClasse(Mensagem(22, {"nao/existe/", kErroServidorInexistente}));
  c.comandos = {"CWD ~", "CWD nao/existe/", "NLST"};
  c.ausentes = {"RETR"};
  add(c);

  // A directory refused with 450 gives message 23, and nothing is fetched.
  c = {};
  c.nome = "directory refused with 450: message 23";
  c.local = "FTP:" + h + "\\ocupado\\f.bin";
  c.resultado = CenarioDownload::Falha;
  c.erro = ComClasse(Mensagem(23, {"ocupado/", "Diretorio temporariamente indisponivel."}));
  c.ausentes = {"RETR"};
  add(c);

  // When directory and file are both missing, the missing-file exception is what comes out.
  c = {};
  c.nome = "missing directory and file: the name-list exception";
  c.local = "FTP:" + h + "\\nao\\existe\\nada.bin";
  c.resultado = CenarioDownload::Excecao;
  c.erro = Mensagem(17, {"nada.bin"}) + " FTP: " + h;
  add(c);

  // A file absent from the listing throws. The thrown text and the last error are both message 17
  // followed by the host.
  c = {};
  c.nome = "missing file: exception with message 17 and the host";
  c.local = "FTP:" + h + "\\nao.bin";
  c.resultado = CenarioDownload::Excecao;
  c.erro = Mensagem(17, {"nao.bin"}) + " FTP: " + h;
  c.ausentes = {"RETR"};
  add(c);

  // The first RETR, under the requested name, fails. A new listing finds the name in another
  // letter case, and the file is fetched under that name.
  c = {};
  c.nome = "listed in another letter case: fetched under the listed name";
  c.local = "FTP:" + h + "\\setup.exe";
  c.conteudo = "programa";
  c.comandos = {"NLST", "LIST", "RETR setup.exe", "NLST", "LIST", "RETR SETUP.EXE"};
  add(c);

  // The user estranho gets a listing format the parser cannot read, so the retry finds the name
  // through NLST alone.
  c = {};
  c.nome = "unknown listing format and another letter case: name retry";
  c.local = "FTP:" + h + "\\setup.exe";
  c.usuario = "estranho";
  c.conteudo = "programa";
  c.comandos = {"LIST", "RETR setup.exe", "NLST", "RETR SETUP.EXE"};
  add(c);

  // The user janelas gets Windows-style listing lines, which are parsed too.
  c = {};
  c.nome = "Windows listing style";
  c.local = "FTPPASSIVO:" + h + "\\f.bin";
  c.usuario = "janelas";
  c.conteudo = "conteudo-raiz";
  c.comandos = {"LIST", "RETR f.bin"};
  add(c);

  // some.bin disappears between listing and transfer. The refused RETR gives message 24 with the
  // system text for 550 and the server's text.
  c = {};
  c.nome = "file gone between listing and transfer: message 24";
  c.local = "FTP:" + h + "\\some.bin";
  c.resultado = CenarioDownload::Falha;
  c.erro = Mensagem(24, {"some.bin", vq::TextoErroSistema(550), kErroServidorInexistente});
  add(c);

  // When the letter-case retry also fails, message 25 wraps the missing-file message.
  c = {};
  c.nome = "name retry that fails too: message 25";
  c.local = "FTP:" + h + "\\some.bin";
  c.usuario = "estranho";
  c.resultado = CenarioDownload::Falha;
  c.erro = Mensagem(25, {"some.bin", Mensagem(17, {"some.bin"})});
  c.comandos = {"NLST", "LIST", "RETR some.bin", "NLST"};
  add(c);

  // The data connection is dropped partway, and only the start of message 15 is compared.
  c = {};
  c.nome = "connection dropped mid-transfer";
  c.local = "FTPPASSIVO:" + h + "\\cortado.bin";
  c.resultado = CenarioDownload::Falha;
  c.erro = prefixo15;
  c.erroPrefixo = true;
  add(c);

  // The listing's size bounds the transfer: 1000 bytes against an announced 990 fail with both
  // numbers in message 15.
  c = {};
  c.nome = "more bytes than the listing announced";
  c.local = "FTPPASSIVO:" + h + "\\excesso.bin";
  c.resultado = CenarioDownload::Falha;
  c.erro = Mensagem(15, {"O servidor enviou 1000 bytes de \"excesso.bin\", mas a listagem anunciou 990."});
  add(c);

  // An empty file is a success that leaves an empty destination.
  c = {};
  c.nome = "0-byte file";
  c.local = "FTP:" + h + "\\vazio.bin";
  c.conteudo = "";
  add(c);

  // Blanks and accented letters go to the server unchanged in CWD and RETR.
  c = {};
  c.nome = "blanks and non-ASCII letters in names";
  c.local = "FTPPASSIVO:" + h + "\\pasta com espaço\\relatório final.txt";
  c.conteudo = "acentos";
  c.comandos = {"CWD pasta com espaço/", "RETR relatório final.txt"};
  add(c);

  // ".." is sent as a directory change, and the file fetched is the root f.bin.
  c = {};
  c.nome = "\"..\" goes to the server, which keeps the user in his area";
  c.local = "FTP:" + h + "\\..\\f.bin";
  c.conteudo = "conteudo-raiz";
  c.comandos = {"CWD ~", "CWD ../", "RETR f.bin"};
  add(c);

  // Empty user and password log in as anonymous, with kSenhaAnonimaFTP as the password.
  c = {};
  c.nome = "empty user and password: anonymous with the e-mail password";
  c.local = "FTP:" + h + "\\pub.txt";
  c.usuario = "";
  c.senha = "";
  c.conteudo = "publico";
  c.comandos = {"USER anonymous", std::string("PASS ") + vq::kSenhaAnonimaFTP};
  add(c);

  // A location without a host fails with message 15 naming the location.
  c = {};
  c.nome = "no host";
  c.local = "FTP:\\f.bin";
  c.resultado = CenarioDownload::Falha;
  c.erro = Mensagem(15, {"Local de FTP sem servidor: \"FTP:\\f.bin\""});
  add(c);

  // A location ending in a separator has no file name and fails the same way.
  c = {};
  c.nome = "no file name";
  c.local = "FTP:" + h + "\\a\\";
  c.resultado = CenarioDownload::Falha;
  c.erro = Mensagem(15, {"Local de FTP sem nome de arquivo: \"FTP:" + h + "\\a\\\""});
  add(c);

  // A CR LF inside the path makes the location fail before any command is sent, so neither USER
  // nor the DELE inside the path reaches the server.
  c = {};
  c.nome = "a line break in the path is never sent";
  c.local = "FTP:" + h + "\\a\r\nDELE f.bin\\f.bin";
  c.resultado = CenarioDownload::Falha;
  c.erro = prefixo15;
  c.erroPrefixo = true;
  c.ausentes = {"USER", "DELE"};
  add(c);
  c = {};
  // Last: the server itself stalls, see the wait after it.
  c.nome = "data connection silent longer than the transfer time-out";
  c.local = "FTPPASSIVO:" + h + "\\lento.bin";
  // A 1 s transfer time-out on a slow data connection gives message 15.
  c.timeoutTransferenciaMS = 1000;
  c.resultado = CenarioDownload::Falha;
  c.erro = prefixo15;
  c.erroPrefixo = true;
  add(c);

  return v;
}

// Each row gets its own folder with "antigo" in the destination, its port and time-out, a fresh
// some.bin and a mark on the server's command log. The last error is preset to "texto de antes",
// so a success must clear it and a failure must replace it.
TEST_F(FTPServidor, CenariosDeDownload) {
  int i = 0;
  for (const auto& c : CenariosDownload()) {
    SCOPED_TRACE(c.nome);
#ifdef _WIN32
    // WinINet lists only through its own reading of LIST, and sends names in
    // the ANSI code page.
    if (c.usuario == "estranho" || c.local.find("relatório") != std::string::npos) {
      // The skip is printed instead of calling GTEST_SKIP, which would end the whole loop rather
      // than skip one row.
      std::cout << "[  SKIPPED ] " << c.nome << ": "
                << (c.usuario == "estranho" ? "WinINet does not see entries of a listing format it cannot read"
                                            : "WinINet sends FTP names in the ANSI code page, the server reads UTF-8")
                << "\n";
      continue;
    }
#endif
    std::string pasta = pasta_ / ("d" + std::to_string(i++));
    std::string destino = pasta + "/destino.bin";
    vqtest::GraveArquivo(destino, "antigo");
    int porta = c.porta == CenarioDownload::Recusa421 ? servidor_->Porta421()
                : c.porta == CenarioDownload::Muda    ? servidor_->PortaMuda()
                                                      : servidor_->Porta();
    vq::DefinaPortaFTP(porta);
    vq::DefinaTimeoutTransferenciaMS(c.timeoutTransferenciaMS);
    vqtest::GraveArquivo(servidor_->Casa("usuario") + "/some.bin", "vai sumir");
    servidor_->Comandos().Marque();
    vq::DefinaUltimoErro("texto de antes");

    bool resultado = false;
    bool excecao = false;
    try {
      // A thrown exception must carry the expected text; whether a throw was expected at all is
      // checked in the switch below.
      resultado = vq::TransfiraArquivoFTP(c.local, destino, c.usuario, c.senha);
    } catch (const std::exception& e) {
      excecao = true;
      EXPECT_EQ(e.what(), c.erro);
    }
    auto comandos = servidor_->Comandos().Novas();
    switch (c.resultado) {
      case CenarioDownload::Sucesso:
        EXPECT_TRUE(resultado) << vq::UltimoErro();
        EXPECT_FALSE(excecao);
        EXPECT_TRUE(vqtest::LeiaArquivo(destino) == c.conteudo)
            << vqtest::LeiaArquivo(destino).size() << " bytes, expected " << c.conteudo.size();
        EXPECT_EQ(vq::UltimoErro(), "");
        break;
      case CenarioDownload::Falha:
      case CenarioDownload::Excecao:
        EXPECT_FALSE(resultado);
        EXPECT_EQ(excecao, c.resultado == CenarioDownload::Excecao);
        // Rows with varying detail compare only the start of the last error.
        if (c.erroPrefixo)
          EXPECT_EQ(vq::UltimoErro().rfind(c.erro, 0), 0u) << vq::UltimoErro();
        else
          EXPECT_EQ(vq::UltimoErro(), c.erro);
        // On any failure the old destination must survive.
        EXPECT_TRUE(vqtest::LeiaArquivo(destino) == "antigo") << vqtest::LeiaArquivo(destino).size() << " bytes";
        break;
    }
    // No temporary file may be left beside the destination in any row.
    EXPECT_EQ(vqtest::Sobras(pasta, "destino.bin"), std::vector<std::string>{});
    EXPECT_TRUE(ComandosEmOrdem(comandos, c.comandos));
    for (const auto& a : c.ausentes) EXPECT_FALSE(AlgumComeca(comandos, a)) << a;
  }
  // The last row leaves the server stalled, so the test waits until it answers before the next
  // test.
  EspereServidorLivre();
}

TEST_F(FTPServidor, DestinoQueNaoPodeSerCriadoOuGravado) {
  // A file where a directory should be: the directory cannot be made.
  vqtest::GraveArquivo(pasta_ / "arquivo", "x");
  std::string origem = "FTP:127.0.0.1\\f.bin";
  // The directory cannot be made because a file sits on its path, and the last error starts with
  // the create-directory text.
  EXPECT_FALSE(vq::TransfiraArquivoFTP(origem, pasta_ / "arquivo/sub/f.bin", "usuario", "senha"));
  EXPECT_EQ(vq::UltimoErro().rfind("Erro ao criar o diretório", 0), 0u) << vq::UltimoErro();

  // A directory in the destination's place: the complete file cannot be renamed onto it.
  std::filesystem::create_directories(pasta_ / "ocupado/dentro");
  EXPECT_FALSE(vq::TransfiraArquivoFTP(origem, pasta_ / "ocupado", "usuario", "senha"));
  EXPECT_EQ(vq::UltimoErro().rfind("Erro ao renomear o arquivo", 0), 0u) << vq::UltimoErro();
  // The failed rename leaves nothing behind: besides ocupado, the folder holds only the file from
  // the first case.
  EXPECT_EQ(vqtest::Sobras(pasta_.Caminho(), "ocupado"), std::vector<std::string>{"arquivo"});
}

TEST_F(FTPServidor, DiscoCheioDaMensagem27) {
  // A real full disk: a small file system of its own, filled up.
  vqtest::DiscoPequeno disco(1 << 20);
  // Mounting needs a privilege; without it the test is skipped.
  if (!disco.Montado()) GTEST_SKIP() << "no privilege to mount a small file system";
  disco.Encha();
  std::string destino = disco / "f.bin";
  // A 2 MiB file cannot fit on the filled 1 MiB file system.
  vqtest::GraveArquivo(servidor_->Casa("usuario") + "/medio.bin", std::string(2 << 20, 'm'));
  EXPECT_FALSE(vq::TransfiraArquivoFTP("FTP:127.0.0.1\\medio.bin", destino, "usuario", "senha"));
  std::string esperado = Mensagem(27, {"medio.bin", "x"});
  // Message 27 is cut before its server part, which varies, so only its fixed start is compared.
  // The system text for code 28 must also appear in it.
  esperado.resize(esperado.find("Mensagem original do servidor: "));
  EXPECT_EQ(vq::UltimoErro().rfind(esperado, 0), 0u) << vq::UltimoErro();
  EXPECT_NE(vq::UltimoErro().find(vq::TextoErroSistema(28)), std::string::npos) << vq::UltimoErro();
  // The partial download is removed, and only the filler file remains.
  EXPECT_FALSE(vqtest::Existe(destino));
  EXPECT_EQ(vqtest::Sobras(disco.Caminho(), "enchimento"), std::vector<std::string>{});
}

TEST_F(FTPServidor, ProxyDoAmbienteNaoEUsado) {
  // A proxy nobody answers on: any use of it fails the transfer.
  std::vector<std::unique_ptr<vqtest::AmbienteTemporario>> ambiente;
  // Every common proxy variable points at a port nobody answers on, and no_proxy is empty. The
  // objects stay in the vector for the whole test.
  for (const char* nome : {"ftp_proxy", "FTP_PROXY", "all_proxy", "ALL_PROXY"})
    ambiente.push_back(std::make_unique<vqtest::AmbienteTemporario>(nome, "http://127.0.0.1:1"));
  ambiente.push_back(std::make_unique<vqtest::AmbienteTemporario>("no_proxy", ""));
  int i = 0;
  // All three FTP modes must still fetch the file directly.
  for (const char* prefixo : {"FTP:", "FTPPASSIVO:", "FTPNATIVO:"}) {
    SCOPED_TRACE(prefixo);
    std::string destino = pasta_ / ("p" + std::to_string(i++) + "/f.bin");
    EXPECT_TRUE(vq::TransfiraArquivoFTP(std::string(prefixo) + "127.0.0.1\\a\\b\\f.bin", destino, "usuario", "senha"))
        << vq::UltimoErro();
    EXPECT_EQ(vqtest::Existe(destino) ? vqtest::LeiaArquivo(destino) : "", "conteudo-ab");
  }
}

// One row of the upload table: the remote location, the user, the expected result and last error,
// and the commands in order.
struct CenarioUpload {
  std::string nome;
  std::string destino;  // remote location
  std::string usuario = "usuario";
  bool ok = true;
  std::string erro;
  std::vector<std::string> comandos;
};

TEST_F(FTPServidor, CenariosDeUpload) {
  const std::string h = "127.0.0.1";
  vqtest::GraveArquivo(servidor_->Casa("usuario") + "/up/existente.bin", "velho");
  // Every upload sends DELE before STOR. A refused delete of a new file is ignored, an existing
  // file is replaced, and the read-only user leitor gets message 24 from the refused STOR.
  std::vector<CenarioUpload> casos = {
      {"new remote file: the refused delete is ignored", "FTP:" + h + "\\up\\novo.bin", "usuario", true, "",
       {"CWD ~", "CWD up/", "DELE novo.bin", "EPRT", "TYPE I", "STOR novo.bin"}},
      {"existing remote file is replaced", "FTPPASSIVO:" + h + "\\up\\existente.bin", "usuario", true, "",
       {"DELE existente.bin", "EPSV", "STOR existente.bin"}},
      {"read-only user: message 24", "FTP:" + h + "\\f.bin", "leitor", false,
       Mensagem(24, {"f.bin", vq::TextoErroSistema(550), "Not enough privileges."}),
       {"DELE f.bin", "STOR f.bin"}},
  };
  std::string local = pasta_ / "local.bin";
  std::string dados(200000, 'u');
  vqtest::GraveArquivo(local, dados);
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    servidor_->Comandos().Marque();
    EXPECT_EQ(vq::TransfiraArquivoFTP(local, c.destino, c.usuario, "senha"), c.ok) << vq::UltimoErro();
    EXPECT_EQ(vq::UltimoErro(), c.erro);
    EXPECT_TRUE(ComandosEmOrdem(servidor_->Comandos().Novas(), c.comandos));
  }
  // Both accepted uploads hold the whole local file.
  EXPECT_EQ(vqtest::LeiaArquivo(servidor_->Casa("usuario") + "/up/novo.bin"), dados);
  EXPECT_EQ(vqtest::LeiaArquivo(servidor_->Casa("usuario") + "/up/existente.bin"), dados);
}

// FTPNATIVO logs in and fetches the full path with one RETR, without CWD or a name listing.
TEST_F(FTPServidor, NativoBaixaSemMudarDeDiretorio) {
  std::string destino = pasta_ / "n/f.bin";
  servidor_->Comandos().Marque();
  EXPECT_TRUE(vq::TransfiraArquivoFTP("FTPNATIVO:127.0.0.1\\a\\b\\f.bin", destino, "usuario", "senha"));
  EXPECT_EQ(vqtest::LeiaArquivo(destino), "conteudo-ab");
  auto comandos = servidor_->Comandos().Novas();
  EXPECT_TRUE(ComandosEmOrdem(comandos, {"USER usuario", "EPSV", "TYPE I", "RETR a/b/f.bin"}));
  EXPECT_FALSE(AlgumComeca(comandos, "CWD"));
  EXPECT_FALSE(AlgumComeca(comandos, "NLST"));

  // Failure: the fixed text, the destination untouched.
  EXPECT_FALSE(vq::TransfiraArquivoFTP("FTPNATIVO:127.0.0.1\\a\\b\\f.bin", destino, "usuario", "errada"));
  EXPECT_EQ(vq::UltimoErro(), "Erro durante a copia dos arquivos via FTP nativo.");
  EXPECT_EQ(vqtest::LeiaArquivo(destino), "conteudo-ab");
  // Sobras finds nothing beside f.bin, so the failed attempt removed its temporary file.
  EXPECT_EQ(vqtest::Sobras(pasta_ / "n", "f.bin"), std::vector<std::string>{});

  // An empty password is sent empty.
  servidor_->Comandos().Marque();
  EXPECT_TRUE(vq::BaixeArquivoFTPNativo("anonymous", "", "FTP:127.0.0.1\\pub.txt", pasta_ / "n/pub.txt"));
  auto anonimo = servidor_->Comandos().Novas();
  ASSERT_TRUE(ComandosEmOrdem(anonimo, {"USER anonymous", "PASS"}));
  // Only the PASS line is checked: after Apare it must be exactly "PASS", with no password text.
  for (const auto& l : anonimo) {
    if (l.rfind("PASS", 0) == 0) {
      EXPECT_EQ(vq::Apare(l), "PASS");
    }
  }
}

TEST_F(FTPServidor, ClienteMostraProgressoEAceitaCancelamento) {
  vqtest::GraveArquivo(servidor_->Casa("usuario") + "/grande.bin", std::string(3 << 20, 'g'));
  vq::TvqClienteFTP c;
  c.Endereco = "127.0.0.1";
  c.Porta = servidor_->Porta();
  c.Usuario = "usuario";
  c.Senha = "senha";
  c.Passivo = true;
  // Conecte logs in; the last reply code then depends on the client the platform uses.
  c.Conecte();
#ifdef _WIN32
  EXPECT_EQ(c.UltimoCodigo(), 230);  // the log-in's (WinINet asks nothing more)
#else
  EXPECT_EQ(c.UltimoCodigo(), 257);  // the reply of PWD, after the log-in
#endif

  std::int64_t ultimo = -1;
  // TamanhoEsperado gives OnProgress its total, and the last call must report every byte received.
  c.TamanhoEsperado = 3 << 20;
  c.OnProgress = [&](std::int64_t total, std::int64_t atual, bool&) {
    EXPECT_EQ(total, 3 << 20);
    ultimo = atual;
  };
  {
    vq::TvqArquivoDownload d(pasta_ / "grande.bin");
    EXPECT_EQ(c.Receba("grande.bin", d), static_cast<std::uint64_t>(3 << 20));
    d.Conclua();
  }
  EXPECT_EQ(ultimo, 3 << 20);

  // Setting cancelar after the first bytes makes Receba throw EvqFalhaFTP. The download object,
  // destroyed without Conclua, leaves no file.
  c.OnProgress = [](std::int64_t, std::int64_t atual, bool& cancelar) { cancelar = atual > 0; };
  {
    vq::TvqArquivoDownload d(pasta_ / "cancelado.bin");
    EXPECT_THROW(c.Receba("grande.bin", d), vq::EvqFalhaFTP);
  }
  EXPECT_FALSE(vqtest::Existe(pasta_ / "cancelado.bin"));
}

TEST_F(FTPServidor, ConexaoPerdidaNaoContinuaEmOutraSessao) {
  vq::TvqClienteFTP c;
  c.Endereco = "127.0.0.1";
  c.Porta = servidor_->Porta();
  c.Usuario = "usuario";
  c.Senha = "senha";
  c.Passivo = true;
  c.Conecte();
  // cortado.bin is the file whose transfer is dropped partway, reached from a/b/ by a relative
  // path.
  c.MudeDiretorio("a/b/");
  {
    vq::TvqArquivoDownload d(pasta_ / "x.bin");
#ifdef _WIN32
    // WinINet reads the early end as the file's end; the next command fails.
    try {
      c.Receba("../../cortado.bin", d);
    } catch (const vq::EvqFalhaFTP&) {
    }
#else
    EXPECT_THROW(c.Receba("../../cortado.bin", d), vq::EvqFalhaFTP);
#endif
  }
  // libcurl would log in again and list the home directory: that must fail.
  try {
    // After the lost connection, the next command must throw with a text containing "perdida"
    // instead of opening a new session.
    c.ListeNomes();
    ADD_FAILURE() << "listing in a new session";
  } catch (const vq::EvqFalhaFTP& e) {
    EXPECT_NE(std::string(e.what()).find("perdida"), std::string::npos) << e.what();
  }
}

TEST_F(FTPServidor, RespostaNegativaTrazCodigoETexto) {
  vq::TvqClienteFTP c;
  c.Endereco = "127.0.0.1";
  c.Porta = servidor_->Porta();
  c.Usuario = "usuario";
  c.Senha = "senha";
  c.Conecte();
  // A refused CWD throws EvqRespostaFTP carrying reply code 550 and the server's text, and
  // NomeClasseExcecao names that class.
  try {
    c.MudeDiretorio("nao/existe");
    ADD_FAILURE();
  } catch (const vq::EvqRespostaFTP& e) {
    EXPECT_EQ(e.Codigo(), 550);
    EXPECT_EQ(std::string(e.what()), kErroServidorInexistente);
    EXPECT_EQ(vq::NomeClasseExcecao(e), "EvqRespostaFTP");
  }
  // The session goes on after a refused command.
  c.MudeDiretorio("a/b");
  // A successful CWD leaves 250 as the last code.
  EXPECT_EQ(c.UltimoCodigo(), 250);
}

}  // namespace
