// The reference server as a program: help, bad configuration, and serving
// each connection kind until it is told to stop.
#include <gtest/gtest.h>

#include "connection/uvqConexaoGenerica.h"
#include "platform/platform.h"
#include "servidor_app_teste.h"
#include "support/uvqUpdTexto.h"
#include "transport/uvqAutomacao.h"
#include "transport/uvqCryptoSocket.h"
#include "uvqAppServerConfig.h"
#include "vqtest.h"

namespace vq {
namespace {

// The built server program, from the build folder macro plus the platform's program suffix.
const std::string kPrograma = VQ_BINARY_DIR "/tools/vqAppServer/vqAppServer" + std::string(plat::kSufixoPrograma);

class AppServerPrograma : public vqtest::TesteComPasta {
 protected:
  // Runs the program to its end (at most 10 s); the exit status.
  int Rode(const std::vector<std::string>& args) {
    // Standard output and errors go to files in the test folder, to be read after the program
    // ends.
    plat::ProcessoFilho::Opcoes op;
    op.saida = Arq("out.txt");
    op.erros = Arq("err.txt");
    plat::ProcessoFilho p(kPrograma, args, op);
    // An empty result (still running after 10 s) is turned into -1, so a hung program fails the
    // status check.
    const auto status = p.Espere(10000);
    return status ? *status : -1;
  }
  std::string Saida() { return vqtest::LeiaArquivo(Arq("out.txt")); }
  std::string Erros() { return vqtest::LeiaArquivo(Arq("err.txt")); }
};

TEST_F(AppServerPrograma, HelpExplainsEverything) {
  // The help ends with status 0.
  EXPECT_EQ(Rode({"--help"}), 0);
  for (const char* parte : {"Usage: vqAppServer", "--ip PORT", "--ips PORT", "--http PORT", "--requisitos DIR",
                            "--login-codigo", "--desligar", "[Balanceador]", "FraseCriptografia", "Exit status",
                            // the limits and their defaults
                            "--max-block BYTES", "default 67108864, 64 MiB", "TamanhoMaximoBloco=67108864",
                            "--history N", "default 1000", "LinhasHistorico=1000",
                            "--max-connections N", "default 512", "LimiteConexoes=512",
                            "--idle-timeout SECONDS", "default 120", "TempoInativo=120"}) {
    // The output file is read again for each piece; each piece is searched for as a substring of
    // the whole help text.
    EXPECT_NE(Saida().find(parte), std::string::npos) << parte;
  }
}

TEST_F(AppServerPrograma, BadConfigurationExitsWithStatus2) {
  // vqDB accepts only S or N.
  vqtest::GraveArquivo(Arq("sn.ini"), "[Servidor]\r\nvqDB=talvez\r\n");
  // A balancer server line with too few fields for id;guid;...
  vqtest::GraveArquivo(Arq("bal.ini"), "[Balanceador]\r\nAtivo=S\r\nServidor1=srv1;{G};127.0.0.1:1\r\n");
  // A GUID without braces.
  vqtest::GraveArquivo(Arq("guid.ini"), "[Servidor]\r\nGUID=6F1C2B7E\r\n");
  struct Caso {
    std::vector<std::string> args;
    std::string mensagem;
  };
  // Every case must end with status 2 and print its message on standard error. The last case
  // passes no arguments at all, so no port is set.
  for (const Caso& k : std::vector<Caso>{
           {{"--ip", "abc"}, "--ip: \"abc\" is not a number from 0 to 65535"},
           {{"--http", "70000"}, "--http: \"70000\" is not a number from 0 to 65535"},
           {{"--ip"}, "--ip needs a value"},
           {{"--bogus"}, "unknown option: --bogus"},
           {{"--config", Arq("nada.ini"), "--ip", "0"}, "configuration file not found"},
           {{"--config", Arq("sn.ini"), "--ip", "0"}, "[Servidor] vqDB: use S or N, not \"talvez\""},
           {{"--config", Arq("bal.ini"), "--ip", "0"}, "[Balanceador] Servidor1: expected id;guid;"},
           {{"--config", Arq("guid.ini"), "--ip", "0"}, "[Servidor] GUID: a class identifier in braces"},
           {{"--ip", "0", "--requisitos", Arq("sem-pasta")}, "requirements folder not found"},
           {{"--ips", "0"}, "needs [Seguranca] FraseCriptografia"},
           {{"--ip", "0", "--max-block", "8"}, "--max-block: \"8\" is not a number from 16 to 2147483639"},
           {{"--ip", "0", "--history", "-1"}, "--history: \"-1\" is not a number from 0 to 1000000"},
           {{"--ip", "0", "--max-connections", "0"}, "--max-connections: \"0\" is not a number from 1 to 100000"},
           {{"--ip", "0", "--idle-timeout", "0"}, "--idle-timeout: \"0\" is not a number from 1 to 86400"},
           {{}, "no port configured"},
       }) {
    EXPECT_EQ(Rode(k.args), 2) << k.mensagem;
    EXPECT_NE(Erros().find(k.mensagem), std::string::npos) << Erros();
  }
}

TEST_F(AppServerPrograma, ConnectionLimitsFromTheFileAndTheCommandLine) {
  vqtest::GraveArquivo(Arq("lim.ini"), "[Servidor]\r\nLimiteConexoes=7\r\nTempoInativo=3\r\n");
  struct Caso {
    std::vector<std::string> args;
    int limite;
    int timeoutMs;
  };
  for (const Caso& k : std::vector<Caso>{
           {{"--ip", "0"}, 512, 120000},
           {{"--config", Arq("lim.ini"), "--ip", "0"}, 7, 3000},
           {{"--config", Arq("lim.ini"), "--ip", "0", "--max-connections", "9", "--idle-timeout", "4"}, 9, 4000},
       }) {
    // The command line is parsed in process, without starting the program. Values from the file
    // replace the defaults (512 and 120 s), and options replace the file. The idle time is given
    // in seconds and kept in milliseconds, for example 3 becomes 3000.
    const appserver::Opcoes o = appserver::LeiaLinhaComando(k.args, "");
    EXPECT_EQ(o.escuta.limiteConexoes, k.limite);
    EXPECT_EQ(o.escuta.timeoutInativoMs, k.timeoutMs);
  }
}

TEST_F(AppServerPrograma, ServesEachKindUntilTold) {
  // The requirements of system 7, as two lines.
  vqtest::GraveArquivo(Arq("req/7.txt"), "a;b\r\nc;d\r\n");
  // The alias the server reports, and the same encryption phrase the client sets below.
  vqtest::GraveArquivo(Arq("srv.ini"), std::string("[Servidor]\r\nAlias=BASE7\r\n[Seguranca]\r\nFraseCriptografia=") +
                                           vqtest::kFraseTeste + "\r\n");
  DefinaFraseCriptografia(vqtest::kFraseTeste);
  plat::ProcessoFilho::Opcoes op;
  op.saida = Arq("out.txt");
  op.erros = Arq("err.txt");
  // Port 0 is given for every kind, so the real addresses are read back from what the program
  // prints.
  plat::ProcessoFilho p(kPrograma,
                        {"--config", Arq("srv.ini"), "--ip", "0", "--ips", "0", "--http", "0", "--requisitos",
                         Arq("req"), "--log", Arq("calls.log")},
                        op);
  std::map<std::string, std::string> enderecos;
  // At most 500 passes of 20 ms, about 10 s, until all three address lines have been seen.
  for (int i = 0; i < 500 && enderecos.size() < 3; ++i) {  // at most 10 s
    for (const auto& l : DividaLinhas(vqtest::LeiaArquivo(Arq("out.txt")))) {
      for (const char* chave : {"enderecoIP=", "enderecoIPS=", "enderecoURL="}) {
        if (l.starts_with(chave)) enderecos[chave] = l.substr(std::string(chave).size());
      }
    }
    if (enderecos.size() < 3) {
      // A result from Espere means the program ended before printing its addresses, so its errors
      // are shown.
      ASSERT_FALSE(p.Espere(20)) << Erros();
    }
  }
  ASSERT_EQ(enderecos.size(), 3u) << Saida();
  // Each printed address is used with its kind's prefix for a fresh connection.
  for (const auto& [chave, prefixo] : {std::pair{"enderecoIP=", "IP:"}, std::pair{"enderecoIPS=", "IPS:"},
                                       std::pair{"enderecoURL=", "URL:"}}) {
    TvqConexaoGenerica c(true);
    c.GuidServidor(appserver::kGuidServidorPadrao);
    c.EnderecosServidor().Add(prefixo + enderecos[chave]);
    ASSERT_TRUE(c.Conectar()) << chave;
    EXPECT_EQ(Chame(c.Conexao()->AppServer(), "AliasConectado").ComoTexto(), "BASE7");
    std::string log, erro;
    const Variante banco = Chame(c.Conexao()->AppServer(), "vqDB");
    // The contents of req/7.txt come back unchanged, and the log text goes out through the
    // by-reference argument.
    EXPECT_EQ(Chame(banco, "GetDadosRequisitosBanco2", {std::int32_t{7}, std::int32_t{-1}, std::int32_t{1}, PorRef(log), PorRef(erro)})
                  .ComoTexto(),
              "a;b\r\nc;d\r\n");
    EXPECT_EQ(log, "vqAppServer: requisitos do sistema 7 lidos de 7.txt (2 linhas)");
  }
  // The stop request must end the program with status 0, and the call log must show both a served
  // call and the signal.
  p.Termine();
  EXPECT_EQ(p.Espere(0), 0);  // a stop request is a normal end
  const std::string chamadas = vqtest::LeiaArquivo(Arq("calls.log"));
  EXPECT_NE(chamadas.find("ServidorAplicacao.AliasConectado -> BASE7"), std::string::npos);
  EXPECT_NE(chamadas.find("stopping (signal 15)"), std::string::npos);
}

}  // namespace
}  // namespace vq
