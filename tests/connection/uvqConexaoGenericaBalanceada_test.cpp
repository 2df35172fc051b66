// Balanced connection: balancer probing by kind, the tried list, the balancer
// list handed to the owner; against the reference server on loopback.
#include "connection/uvqConexaoGenericaBalanceada.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "servidor_app_teste.h"
#include "support/uvqUpdTranslator.h"
#include "transport/uvqAutomacao.h"
#include "transport/uvqServidorSocket.h"
#include "vqtest.h"

namespace vq {
namespace {

using appserver::Configuracao;
using appserver::ServidorBalanceado;
using vqtest::ServidorApp;

// Fields are counted from 1: this answer has eight fields split by ';', field 6 is empty between
// ";;", and 9 is past the end, so both give "".
TEST(TvqConexaoGenericaBalanceada, PegueToken) {
  using B = TvqConexaoGenericaBalanceada;
  const std::string r = "a;srv1;{G1};10.0.0.5:211;http://s1/x;;10.0.0.5:212;A1";
  EXPECT_EQ(B::PegueToken(r, ";", 1), "a");
  EXPECT_EQ(B::PegueToken(r, ";", 3), "{G1}");
  EXPECT_EQ(B::PegueToken(r, ";", 6), "");
  EXPECT_EQ(B::PegueToken(r, ";", 8), "A1");
  EXPECT_EQ(B::PegueToken(r, ";", 9), "");
  // Asking for field 4 of a two-field text also gives "" rather than failing.
  EXPECT_EQ(B::PegueToken("a;b", ";", 4), "");
}

// Each line ends in CRLF, and psTipoConexao appears in every case; an empty tried list or an empty
// version leaves its line out entirely.
TEST(TvqConexaoGenericaBalanceada, ParameterText) {
  using B = TvqConexaoGenericaBalanceada;
  EXPECT_EQ(B::MonteParametrosBalanceador("", TvqTipoConexao::HTTP, ""), "psTipoConexao=HTTP\r\n");
  EXPECT_EQ(B::MonteParametrosBalanceador("srv1|A1;srv2|A2", TvqTipoConexao::SocketCriptografado, "5.3"),
            "psLstServidoresJaTentados=srv1|A1;srv2|A2\r\npsTipoConexao=SOCKET_CRIPTO\r\npsVersaoSistema=5.3\r\n");
  EXPECT_EQ(B::MonteParametrosBalanceador("", TvqTipoConexao::Socket, ""), "psTipoConexao=SOCKET\r\n");
}

// The encryption phrase is set before any connection is made so that IPS sockets use the same
// kFraseTeste as the servers in servidor_app_teste.h.
class BalanceadaTest : public vqtest::TesteComPasta {
 protected:
  void SetUp() override {
    vqtest::TesteComPasta::SetUp();
    DefinaFraseCriptografia(vqtest::kFraseTeste);
  }
  // A 1000 ms connect timeout keeps the probes of dead ports short; every log line and every
  // balancer list handed to the owner is kept in the fields below for the assertions.
  std::unique_ptr<TvqConexaoGenericaBalanceada> Nova() {
    auto c = std::make_unique<TvqConexaoGenericaBalanceada>(false);
    c->TimeoutConexaoMS(1000);
    c->EventoLog([this](void*, const std::string& m) { log.push_back(m); });
    c->EventoDepoisPegarBalanceadoresDisponiveis([this](void*, const std::string& l) { listas.push_back(l); });
    return c;
  }
  // Matches by prefix, since a log line may carry more text after the part being checked.
  bool TemLog(const std::string& inicio) const {
    return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.starts_with(inicio); });
  }
  // PortaLivre's listening socket closes when it returns, so a connection to this address fails.
  static std::string Morto() { return "127.0.0.1:" + std::to_string(vqtest::PortaLivre()); }

  std::vector<std::string> log;
  std::vector<std::string> listas;
};

// With no balancer addresses, the client connects straight to the server's IPS address and the
// owner still receives the server's balancer list exactly as configured.
TEST_F(BalanceadaTest, WithoutBalancersConnectsDirectlyAndReportsTheList) {
  VQ_PULE_SEM_HTTP_EMBUTIDO();
  Configuracao config;
  config.listaBalanceadores = "GUID={28B2C08A-2AAC-4ECC-8E8E-0DEF8BF8A5D5}\r\nEnderecoIP1=10.0.0.1:211\r\n";
  ServidorApp servidor(config);
  auto c = Nova();
  c->GuidServidor(appserver::kGuidServidorPadrao);
  c->EnderecosServidor().SetText(servidor->EnderecoIPS());
  ASSERT_TRUE(c->Conectar());
  EXPECT_EQ(c->TipoConexao(), TvqTipoConexao::SocketCriptografado);
  auto conexao = c->TomeConexao();
  ASSERT_TRUE(conexao);
  EXPECT_EQ(listas, std::vector<std::string>{config.listaBalanceadores});
  c.reset();  // the balanced connection never frees the connection it gave away
  EXPECT_TRUE(conexao->Connected());
}

// With the V2 method turned off, the older GetBalanceadoresPorBaseETipoConexao still provides the
// list; with that method and AliasConectado also off, connecting still succeeds but the owner
// receives an empty list.
TEST_F(BalanceadaTest, OlderListMethodAndNoMethodAtAll) {
  VQ_PULE_SEM_HTTP_EMBUTIDO();
  Configuracao config;
  config.listaBalanceadores = "EnderecoIP1=10.0.0.1\r\n";
  config.metodosDesligados = {"GetBalanceadoresPorBaseETipoConexaoV2"};
  {
    ServidorApp servidor(config);
    auto c = Nova();
    c->GuidServidor(appserver::kGuidServidorPadrao);
    c->EnderecosServidor().SetText(servidor->EnderecoURL());
    ASSERT_TRUE(c->Conectar());
    EXPECT_EQ(listas.back(), config.listaBalanceadores);
  }
  config.metodosDesligados.insert("GetBalanceadoresPorBaseETipoConexao");
  config.metodosDesligados.insert("AliasConectado");
  ServidorApp servidor(config);
  auto c = Nova();
  c->GuidServidor(appserver::kGuidServidorPadrao);
  c->EnderecosServidor().SetText(servidor->EnderecoURL());
  ASSERT_TRUE(c->Conectar());
  EXPECT_EQ(listas.back(), "");
}

// One reference server acts as balancer and as the application server it names.
Configuracao ConfigBalanceador(const std::vector<ServidorBalanceado>& servidores) {
  Configuracao config;
  config.balanceador = true;
  config.servidoresBalanceados = servidores;
  config.listaBalanceadores = "EnderecoIP1=127.0.0.1:1\r\n";
  return config;
}

TEST_F(BalanceadaTest, BalancerOverIpWithTheTriedListGrowing) {
  VQ_PULE_SEM_HTTP_EMBUTIDO();
  // Ports are known only after start: the servers it names are filled in then.
  ServidorApp servidor(ConfigBalanceador({}));
  // Drops the three-character "IP:" prefix, leaving host:port as it is written in the fourth field
  // of a balancer answer.
  const std::string ip = servidor->EnderecoIP().substr(3);
  // srv1 and srv2 point at dead ports, so the client tries each one, adds "name|alias" to its
  // tried list and asks again; only srv3 points at this live server.
  servidor->EstadoServidor().config.servidoresBalanceados = {
      {"srv1", appserver::kGuidServidorPadrao, Morto(), "", "", "A1"},
      {"srv2", appserver::kGuidServidorPadrao, Morto(), "", "", "A2"},
      {"srv3", appserver::kGuidServidorPadrao, ip, "", "", "A3"}};
  auto c = Nova();
  // The balancer addresses go one per line; the IP address comes first and is the one used, as the
  // Socket kind checked below shows.
  c->EnderecosBalanceador().SetText(servidor->EnderecoIP() + "\r\n" + servidor->EnderecoURL() + "\r\n");
  ASSERT_TRUE(c->Conectar());
  EXPECT_EQ(c->TipoConexao(), TvqTipoConexao::Socket);
  EXPECT_EQ(c->ServidoresJaTentados(), "srv1|A1;srv2|A2");
  // One balancer call per attempt: the first sends no tried list, and each later call carries one
  // more failed server, in the order they were tried.
  EXPECT_EQ(servidor->Registro().ParametrosBalanceador(),
            (std::vector<std::string>{"psTipoConexao=SOCKET\r\n",
                                      "psLstServidoresJaTentados=srv1|A1\r\npsTipoConexao=SOCKET\r\n",
                                      "psLstServidoresJaTentados=srv1|A1;srv2|A2\r\npsTipoConexao=SOCKET\r\n"}));
  EXPECT_TRUE(TemLog("Chamando método GetServidorParametros com: ((srv1|A1), SOCKET, )"));
  // The logged answer has the index, name, GUID and IP address of srv3, separated by ';'.
  EXPECT_TRUE(TemLog("Servidor de aplicação obtido: 3;srv3;" + std::string(appserver::kGuidServidorPadrao) + ";" + ip));
  EXPECT_EQ(listas, std::vector<std::string>{"EnderecoIP1=127.0.0.1:1\r\n"});
  EXPECT_EQ(Chame(c->Conexao()->AppServer(), "AliasConectado").ComoTexto(), "VQDB");
}

TEST_F(BalanceadaTest, BalancerReachableOnlyOverUrl) {
  VQ_PULE_SEM_HTTP_EMBUTIDO();
  ServidorApp servidor(ConfigBalanceador({}));
  servidor->EstadoServidor().config.servidoresBalanceados = {
      {"srv1", appserver::kGuidServidorPadrao, "10.255.255.1:211", servidor->EnderecoURL().substr(4), "", "A1"}};
  auto c = Nova();
  // The IP and IPS balancer addresses are dead, so the client only reaches the balancer over the
  // URL, and the kind it asks for becomes HTTP.
  c->EnderecosBalanceador().SetText("IP:" + Morto() + "\r\nIPS:" + Morto() + "\r\n" + servidor->EnderecoURL() + "\r\n");
  ASSERT_TRUE(c->Conectar());
  EXPECT_EQ(c->TipoConexao(), TvqTipoConexao::HTTP);  // field 5 only, never the IP of field 4
  EXPECT_EQ(servidor->Registro().ParametrosBalanceador(), std::vector<std::string>{"psTipoConexao=HTTP\r\n"});
}

TEST_F(BalanceadaTest, BalancerErrors) {
  VQ_PULE_SEM_HTTP_EMBUTIDO();
  // No balancer answers the probe.
  {
    auto c = Nova();
    c->EnderecosBalanceador().SetText("IP:" + Morto() + "\r\n");
    try {
      c->Conectar();
      FAIL();
    } catch (const Excecao& e) {
      EXPECT_STREQ(e.what(), "Não foi possível conectar em nenhum servidor de balanceamento.");
    }
  }
  // Every server named fails until the balancer has none left: an empty answer.
  ServidorApp servidor(ConfigBalanceador({{"srv1", appserver::kGuidServidorPadrao, Morto(), "", "", "A1"}}));
  {
    auto c = Nova();
    std::vector<std::string> erros;
    c->EventoErroConexao([&](void*, const std::string& m) { erros.push_back(m); });
    c->EnderecosBalanceador().SetText(servidor->EnderecoIP());
    EXPECT_FALSE(c->Conectar());
    EXPECT_EQ(erros, std::vector<std::string>{
                         "O servidor de balanceamento não achou nenhum servidor de aplicação disponível."});
  }
  // An answer without the server's GUID: reported before any traffic to it.
  servidor->EstadoServidor().config.servidoresBalanceados = {{"srv1", "", Morto(), "", "", "A1"}};
  servidor->EstadoServidor().proximoServidor = 0;
  {
    auto c = Nova();
    c->EnderecosBalanceador().SetText(servidor->EnderecoIP());
    try {
      c->Conectar();
      FAIL();
    } catch (const Excecao& e) {
      EXPECT_STREQ(e.what(), "A GUID do servidor de aplicação não foi informada.");
    }
  }
}

// A balancer that ignores the tried list and always names the same dead server.
class BalanceadorTeimoso : public TObjetoAutomacao {
 public:
  // Returns the same answer on every call, ignoring the parameters; when a counter is given, it
  // counts the calls.
  explicit BalanceadorTeimoso(std::string resposta, std::atomic<int>* respostas = nullptr) {
    RegistreMetodo("GetServidorParametros", [resposta, respostas](Argumentos&) {
      if (respostas) ++*respostas;
      return Variante(resposta);
    });
  }
};

// A balancer of our own making, served over a plain socket while it lives.
class ServidorBalanceador {
 public:
  // Registering a class under kGuidBalanceador makes clients that create the balancer object on
  // this server get what crie builds; the destructor stops the server before removing the class.
  explicit ServidorBalanceador(std::function<PDespacho()> crie) {
    RegistreClasse({TvqConexaoGenericaBalanceada::kGuidBalanceador, "Teste.Balanceador", true, false, false, false,
                    false, std::move(crie)});
    servidor_.Inicie();
  }
  ~ServidorBalanceador() {
    servidor_.Pare();
    RemovaClasse(TvqConexaoGenericaBalanceada::kGuidBalanceador);
  }
  std::string Endereco() const { return "IP:127.0.0.1:" + std::to_string(servidor_.Porta()); }

 private:
  // Port 0 lets the system pick a free loopback port, which Endereco reads back through Porta.
  TServidorSocket servidor_{{plat::kIPv4Loopback, 0, false, "Sockets", {}}};
};

TEST_F(BalanceadaTest, AnAnswerWithTooFewFieldsNamesNoServer) {
  // "1;srv1" has only two fields, so the third field, the GUID, is empty and the error is the same
  // as for a missing GUID.
  ServidorBalanceador balanceador([] { return PDespacho(std::make_shared<BalanceadorTeimoso>("1;srv1")); });
  auto c = Nova();
  c->EnderecosBalanceador().SetText(balanceador.Endereco());
  try {
    c->Conectar();
    FAIL();
  } catch (const Excecao& e) {
    EXPECT_STREQ(e.what(), "A GUID do servidor de aplicação não foi informada.");
  }
}

TEST_F(BalanceadaTest, AStubbornBalancerIsAskedTwentyTimesThenTheLimitIsReported) {
  // Eight fields: index 1, name srv1, the default GUID, a dead IP address, three empty fields, and
  // alias A1 last.
  const std::string resposta = "1;srv1;" + std::string(appserver::kGuidServidorPadrao) + ";" + Morto() + ";;;;A1";
  std::atomic<int> respostas{0};
  {
    ServidorBalanceador balanceador(
        [&]() -> PDespacho { return std::make_shared<BalanceadorTeimoso>(resposta, &respostas); });
    auto c = Nova();
    c->EnderecosBalanceador().SetText(balanceador.Endereco());
    try {
      c->Conectar();
      FAIL();
    } catch (const Excecao& e) {
      EXPECT_EQ(std::string(e.what()), Mensagem(kMensagemLimiteBalanceador, {20}));
      EXPECT_EQ(std::string(e.what()),
                "O servidor de balanceamento indicou 20 servidores de aplicação e nenhum respondeu. "
                "O limite de tentativas foi atingido.");
    }
    // Every answer was used: twenty servers tried, none asked for and dropped.
    std::string esperado;
    // Builds "srv1|A1" twenty times, joined by ';': every try of the same name is recorded,
    // duplicates included.
    for (int i = 0; i < 20; ++i) esperado += (i ? ";" : "") + std::string("srv1|A1");
    EXPECT_EQ(c->ServidoresJaTentados(), esperado);
  }
  // Read after the balancer server has stopped: exactly 20 answers means no request was made after
  // the limit was reached.
  EXPECT_EQ(respostas, 20);
}

}  // namespace
}  // namespace vq
