// Direct connection with fail-over, against the reference server on loopback.
#include "connection/uvqConexaoGenerica.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "servidor_app_teste.h"
#include "transport/uvqAutomacao.h"
#include "transport/uvqWebConnection.h"
#include "vqtest.h"

namespace vq {
namespace {

using vqtest::ServidorApp;

// Collects what the connection reports.
struct Relato {
  std::vector<std::string> log, progresso, erros;
  // Installs the log and progress handlers, and the error handler only when comErro is true;
  // without an error handler a failed Conectar throws an Excecao instead of reporting to erros
  // (see the empty-GUID test).
  void Ligue(TvqConexaoGenerica& c, bool comErro) {
    c.EventoLog([this](void*, const std::string& m) { log.push_back(m); });
    c.EventoProgresso([this](void*, TvqTipoEventoProgresso t, const std::string& m) {
      // Each progress entry is "<event type as a number>:<message>", so the start reads
      // "0:Conectando no servidor de aplicação..." and the end "2:" with empty text.
      progresso.push_back(std::to_string(static_cast<int>(t)) + ":" + m);
    });
    if (comErro) c.EventoErroConexao([this](void*, const std::string& m) { erros.push_back(m); });
  }
  // Matches by prefix, not by whole line, so callers can leave the variable tail of a log line
  // unchecked.
  bool TemLog(const std::string& inicio) const {
    return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.starts_with(inicio); });
  }
};

class ConexaoGenericaTest : public vqtest::TesteComPasta {
 protected:
  // The encryption phrase is set for every test so the encrypted socket kind shares
  // vqtest::kFraseTeste with the reference server.
  void SetUp() override {
    vqtest::TesteComPasta::SetUp();
    DefinaFraseCriptografia(vqtest::kFraseTeste);
  }
  // Addresses are added in the given order, which is the order the connection tries them in. The
  // timeout of 1000 ms keeps the probes of closed ports short.
  static std::unique_ptr<TvqConexaoGenerica> Nova(const std::vector<std::string>& enderecos) {
    auto c = std::make_unique<TvqConexaoGenerica>(true);
    c->GuidServidor(appserver::kGuidServidorPadrao);
    c->TimeoutConexaoMS(1000);
    for (const auto& e : enderecos) c->EnderecosServidor().Add(e);
    return c;
  }
  // A call to AliasConectado on the remote server proves a full round trip, not just an open
  // socket.
  static std::string Alias(TvqConexaoGenerica& c) {
    return Chame(c.Conexao()->AppServer(), "AliasConectado").ComoTexto();
  }
};

TEST_F(ConexaoGenericaTest, ConnectsOverEachKind) {
  VQ_PULE_SEM_HTTP_EMBUTIDO();
  ServidorApp servidor;
  // A free port with no listener, used to put a dead address in front of the live one.
  const std::string fechado = "127.0.0.1:" + std::to_string(vqtest::PortaLivre());
  struct Caso {
    std::vector<std::string> enderecos;
    TvqTipoConexao tipo;
  };
  // The IPS and HTTP cases put a dead "IP:" address first, so the connection has to move past it;
  // the expected kind is always that of the last, live address.
  for (const Caso& k : {Caso{{servidor->EnderecoIP()}, TvqTipoConexao::Socket},
                        Caso{{"IP:" + fechado, servidor->EnderecoIPS()}, TvqTipoConexao::SocketCriptografado},
                        Caso{{"IP:" + fechado, servidor->EnderecoURL()}, TvqTipoConexao::HTTP}}) {
    auto c = Nova(k.enderecos);
    Relato r;
    r.Ligue(*c, true);
    // The message names the live address when the connection fails.
    ASSERT_TRUE(c->Conectar()) << k.enderecos.back();
    EXPECT_EQ(c->TipoConexao(), k.tipo);
    EXPECT_TRUE(c->Conexao()->Connected());
    EXPECT_EQ(Alias(*c), "VQDB");
    EXPECT_TRUE(r.erros.empty());
    // The first progress event is type 0 with the starting text, and the last is type 2 with empty
    // text, whichever kind connected.
    EXPECT_EQ(r.progresso.front(), "0:Conectando no servidor de aplicação...");
    EXPECT_EQ(r.progresso.back(), "2:");
  }
  // The name works as well as the class identifier.
  auto c = Nova({servidor->EnderecoURL()});
  // The server's name replaces the default GUID here.
  c->GuidServidor(appserver::kNomeServidorPadrao);
  ASSERT_TRUE(c->Conectar());
  EXPECT_EQ(Alias(*c), "VQDB");
}

TEST_F(ConexaoGenericaTest, OutsideTheInternalNetworkWithoutOtherAddresses) {
  // Only one address, and it is dead, so there is no other kind to fall back to.
  const std::string fechado = "IP:127.0.0.1:" + std::to_string(vqtest::PortaLivre());
  auto c = Nova({fechado});
  Relato r;
  // No error handler, so the failure must come out as an exception.
  r.Ligue(*c, false);
  try {
    c->Conectar();
    FAIL() << "no exception";
  } catch (const Excecao& e) {
    EXPECT_EQ(std::string(e.what()),
              "Não foi possível conectar no servidor de aplicação.\r\nMotivo: Nenhum dos endereços disponíveis "
              "respondeu à tentativa de conexão.");
  }
  // The address list is logged with its line breaks turned into "; ".
  EXPECT_TRUE(r.TemLog("Não está na rede interna com enderecos " + fechado + "; "));
  // The probe of the address is logged with result 0.
  EXPECT_TRUE(r.TemLog("TestarTelnetEnderecos: '" + fechado + "' Telnet:0"));
  // Because no address answered the probe, the connection is never attempted.
  EXPECT_FALSE(r.TemLog("InternalConectar"));
  // After the failure no connection object is kept.
  EXPECT_EQ(c->Conexao(), nullptr);

  // With IgnorarErro the failure is only logged.
  auto d = Nova({fechado});
  Relato rd;
  rd.Ligue(*d, false);
  // IgnorarErro turns the exception into a false result plus a log line.
  d->IgnorarErro(true);
  EXPECT_FALSE(d->Conectar());
  EXPECT_TRUE(rd.TemLog("Não foi possível conectar no servidor de aplicação."));
}

TEST_F(ConexaoGenericaTest, EmptyGuidIsReportedBeforeAnyTraffic) {
  // A server that counts incoming connections, used to prove that nothing is sent.
  vqtest::ServidorQueFecha espiao;
  auto c = Nova({espiao.Endereco("IP:")});
  // The GUID is blanked after Nova set the default.
  c->GuidServidor("");
  Relato r;
  r.Ligue(*c, true);
  EXPECT_FALSE(c->Conectar());
  ASSERT_EQ(r.erros.size(), 1u);
  EXPECT_EQ(r.erros[0], "A GUID do servidor de aplicação não foi informada.");
  // The log holds that single line, so not even a probe was logged.
  EXPECT_EQ(r.log, std::vector<std::string>{"A GUID do servidor de aplicação não foi informada."});
  EXPECT_EQ(espiao.Conexoes(), 0);
  // Clearing the error handler with an empty function brings back the throwing behaviour.
  c->EventoErroConexao({});
  EXPECT_THROW(c->Conectar(), Excecao);
}

TEST_F(ConexaoGenericaTest, InternalNetworkDecidedByTheSecondAddress) {
  VQ_PULE_SEM_HTTP_EMBUTIDO();
  ServidorApp servidor;
  const std::string morto = "IP:127.0.0.1:" + std::to_string(vqtest::PortaLivre());
  // The dead address is first, but the second one answers, and that is enough to count as being on
  // the internal network.
  auto c = Nova({morto, servidor->EnderecoIP()});
  Relato r;
  r.Ligue(*c, true);
  ASSERT_TRUE(c->Conectar());
  EXPECT_EQ(c->TipoConexao(), TvqTipoConexao::Socket);
  EXPECT_TRUE(r.TemLog("Está na rede interna com enderecos " + morto + "; " + servidor->EnderecoIP() + "; "));
  // substr(3) drops "IP:" from the address in the first part, while the reason quotes the address
  // with its prefix.
  EXPECT_TRUE(r.TemLog("Erro ao estabelecer conexão socket normal no endereco " + morto.substr(3) +
                       ". Motivo: Telnet no endereço " + morto + "falhou."));
  EXPECT_TRUE(r.TemLog("Conexão Socket normal estabelecida com sucesso no endereco " + servidor->EnderecoIP().substr(3)));
}

TEST_F(ConexaoGenericaTest, FailsOverFromIpToIpsToUrl) {
  VQ_PULE_SEM_HTTP_EMBUTIDO();
  ServidorApp servidor;
  // A server that accepts the connection and then breaks off: the probe succeeds, and the read
  // fails later.
  vqtest::ServidorQueFecha quebrado;
  // A reachable plain socket that breaks off mid-reply, then a working encrypted one.
  {
    auto c = Nova({quebrado.Endereco("IP:"), servidor->EnderecoIPS(), servidor->EnderecoURL()});
    Relato r;
    r.Ligue(*c, true);
    ASSERT_TRUE(c->Conectar());
    EXPECT_EQ(c->TipoConexao(), TvqTipoConexao::SocketCriptografado);
    // Endereco("") gives the bare host:port without a prefix.
    EXPECT_TRUE(r.TemLog("Erro ao estabelecer conexão socket normal no endereco " + quebrado.Endereco("") +
                         ". Motivo: Error reading from socket"));
  }
  // Both sockets broken: HTTP serves.
  {
    auto c = Nova({quebrado.Endereco("IP:"), quebrado.Endereco("IPS:"), servidor->EnderecoURL()});
    Relato r;
    r.Ligue(*c, true);
    ASSERT_TRUE(c->Conectar());
    EXPECT_EQ(c->TipoConexao(), TvqTipoConexao::HTTP);
    EXPECT_TRUE(r.TemLog("Erro ao estabelecer conexão socket criptografado no endereco " + quebrado.Endereco("")));
    // substr(4) drops "URL:".
    EXPECT_TRUE(r.TemLog("Conexão webconnection estabelecida com sucesso no endereco " +
                         servidor->EnderecoURL().substr(4)));
  }
  // Nothing works: the last reason is in the final text.
  {
    // With only the broken encrypted socket, the reported reason is the message of that last
    // failure.
    auto c = Nova({quebrado.Endereco("IPS:")});
    Relato r;
    r.Ligue(*c, true);
    EXPECT_FALSE(c->Conectar());
    ASSERT_EQ(r.erros.size(), 1u);
    EXPECT_EQ(r.erros[0], "Não foi possível conectar no servidor de aplicação.\r\nMotivo: Error reading from socket");
  }
}

TEST_F(ConexaoGenericaTest, AHttpServerThatIsNoAppServerEndsInItsMessage) {
  VQ_PULE_SEM_HTTP_EMBUTIDO();
  ServidorApp servidor;
  // The HTTP port of the reference server with a path other than the app server's.
  auto c = Nova({"URL:http://127.0.0.1:" + std::to_string(servidor->PortaHTTP()) + "/outro"});
  c->GuidServidor("{00000000-0000-0000-0000-000000000001}");
  Relato r;
  r.Ligue(*c, true);
  EXPECT_FALSE(c->Conectar());
  ASSERT_EQ(r.erros.size(), 1u);
  // Only the presence of a reason is checked, since its text comes from the HTTP reply.
  EXPECT_NE(r.erros[0].find("Motivo: "), std::string::npos);
  EXPECT_TRUE(r.TemLog("Erro ao estabelecer conexão webconnection no endereco "));
}

TEST_F(ConexaoGenericaTest, AFailingAfterConnectEventMovesOnToTheNextAddress) {
  VQ_PULE_SEM_HTTP_EMBUTIDO();
  ServidorApp servidor;
  // The same server twice (the list allows it when lines differ in case only).
  auto c = Nova({servidor->EnderecoIPS(), "ips:" + servidor->EnderecoIPS().substr(4)});
  Relato r;
  r.Ligue(*c, true);
  int chamadas = 0;
  // Called after each successful connect. An exception thrown from it makes that address count as
  // failed, and the next one is tried.
  c->EventoDepoisConectado([&](void*, TvqDispatchConnection& con, TvqTipoConexao t) {
    EXPECT_EQ(t, TvqTipoConexao::SocketCriptografado);
    EXPECT_TRUE(con.Connected());
    if (++chamadas == 1) throw Excecao("recusado pelo evento");
  });
  ASSERT_TRUE(c->Conectar());
  // Two calls: the first address was refused by the event, and the second was accepted.
  EXPECT_EQ(chamadas, 2);
  EXPECT_TRUE(r.TemLog("Erro ao estabelecer conexão socket criptografado no endereco " +
                       servidor->EnderecoIPS().substr(4) + ". Motivo: recusado pelo evento"));
  // The second address really connected anew: two probes and two connections
  // (reusing the first, still open connection would make three).
  const auto linhas = servidor->Registro().Chamadas();
  // Counts every line of the server's call register.
  EXPECT_EQ(std::count(linhas.begin(), linhas.end(), "[IPS] cliente conectado"), 4);
}

TEST_F(ConexaoGenericaTest, CertificateFileSitsBesideTheProgram) {
  VQ_PULE_SEM_HTTP_EMBUTIDO();
  // The certificate file is named after the program, with ".cer", in the program's folder (the
  // test folder here).
  EXPECT_EQ(ArquivoCertificadoPrograma(), Arq("vqLoaderQX") + ".cer");
  // A file that holds no certificate is ignored, as the system store would.
  vqtest::GraveArquivo(Arq("vqLoaderQX.cer"), "nada");
  ServidorApp servidor;
  auto c = Nova({servidor->EnderecoURL()});
  Relato r;
  r.Ligue(*c, true);
  // The bad certificate file neither blocks the HTTP connection nor logs an install error.
  EXPECT_TRUE(c->Conectar());
  EXPECT_FALSE(r.TemLog("Erro ao instalar certificado."));
}

TEST(TvqDispatchConnection, WithoutAConnection) {
  // A wrapper built around no connection.
  TvqDispatchConnection w(nullptr);
  EXPECT_FALSE(w.Connected());
  EXPECT_TRUE(w.AppServer().EhVazio());
  try {
    // Reading Connected on an empty wrapper gives false, but setting it throws.
    w.Connected(true);
    FAIL();
  } catch (const Excecao& e) {
    EXPECT_STREQ(e.what(), "FoConnection not exists");
  }
  TvqDispatchConnection outro(nullptr);
  // Each wrapper gets its own ID, even when there is no connection.
  EXPECT_NE(w.ID(), outro.ID());
}

}  // namespace
}  // namespace vq
