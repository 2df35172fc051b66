// Reachability probe against real loopback servers.
#include "connection/uvqTelnet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "servidor_http_teste.h"
#include "vqtest.h"

namespace vq {
namespace {

using vqtest::ServidorHTTPTeste;

ServidorHTTPTeste::Tratador Responda(std::vector<int> codigos) {
  return [codigos](const httplib::Request&, httplib::Response& res, int n) {
    res.status = codigos[std::min<std::size_t>(static_cast<std::size_t>(n - 1), codigos.size() - 1)];
    res.set_content("x", "text/plain");
  };
}

class TelnetTest : public vqtest::TesteComPasta {};

TEST_F(TelnetTest, TcpOpenClosedAndMalformed) {
  ServidorHTTPTeste servidor(Responda({200}));
  const std::string porta = std::to_string(servidor.Porta());
  const std::string fechada = std::to_string(vqtest::PortaFechada());
  EXPECT_TRUE(TvqTelnet::Telnet("IP:127.0.0.1:" + porta, 2000));
  EXPECT_TRUE(TvqTelnet::Telnet("ips:localhost:" + porta, 2000));
  EXPECT_FALSE(TvqTelnet::Telnet("IP:127.0.0.1:" + fechada, 2000));
  EXPECT_FALSE(TvqTelnet::Telnet("IP:", 2000));
  EXPECT_FALSE(TvqTelnet::Telnet("   ", 2000));
  EXPECT_FALSE(TvqTelnet::Telnet("IP::" + porta, 2000));       // no host
  EXPECT_FALSE(TvqTelnet::Telnet("IP:127.0.0.1:70000", 2000));  // port out of range
  EXPECT_FALSE(TvqTelnet::Telnet("IP:no-such-host.invalid:1", 2000));
}

TEST_F(TelnetTest, BlacklistIsReadAfreshAndMatchesHostPortIgnoringCase) {
  ServidorHTTPTeste servidor(Responda({200}));
  const std::string porta = std::to_string(servidor.Porta());
  vqtest::GraveArquivo(Arq("BLACKLIST_ADDRESS.TXT"), "LOCALHOST:" + porta + "\r\n127.0.0.1:211\r\n");
  EXPECT_FALSE(TvqTelnet::Telnet("IPS:localhost:" + porta, 2000));
  EXPECT_TRUE(TvqTelnet::Telnet("IP:127.0.0.1:" + porta, 2000));  // same server, other host text
  // "abc" is no port: 211 is used, which the blacklist names.
  EXPECT_FALSE(TvqTelnet::Telnet("IP:127.0.0.1:abc", 2000));
  EXPECT_FALSE(TvqTelnet::Telnet("IP:127.0.0.1", 2000));
  vqtest::GraveArquivo(Arq("BLACKLIST_ADDRESS.TXT"), "localhost:1\r\n");
  EXPECT_TRUE(TvqTelnet::Telnet("IPS:localhost:" + porta, 2000));
  // Lines are compared whole: no trimming.
  vqtest::GraveArquivo(Arq("BLACKLIST_ADDRESS.TXT"), " localhost:" + porta + "\r\n");
  EXPECT_TRUE(TvqTelnet::Telnet("IPS:localhost:" + porta, 2000));
  EXPECT_EQ(servidor.Pedidos(), 0);  // plain TCP tests send no HTTP request
}

TEST_F(TelnetTest, HttpStatusSequence) {
  struct Caso {
    std::vector<int> codigos;
    bool esperado;
    int pedidos;
  };
  for (const Caso& c : {Caso{{200}, true, 1}, Caso{{403, 403}, true, 2}, Caso{{404, 404, 500}, true, 3},
                        Caso{{404, 404, 404}, false, 3}, Caso{{403, 200, 200}, false, 3},
                        Caso{{500, 500, 403}, false, 3}}) {
    ServidorHTTPTeste servidor(Responda(c.codigos));
    EXPECT_EQ(TvqTelnet::TesteHTTPEmThread(servidor.Url(), 3000), c.esperado) << c.codigos[0];
    EXPECT_EQ(servidor.Pedidos(), c.pedidos) << c.codigos[0];
  }
}

TEST_F(TelnetTest, UrlProbeAsksSchemeAndAuthorityThenFallsBackToTcp) {
  ServidorHTTPTeste servidor(Responda({404}));
  // 404 three times: the HTTP test fails, the TCP connect to the URL's port decides.
  EXPECT_TRUE(TvqTelnet::Telnet("URL:" + servidor.Url("/site/x.dll"), 2000));
  EXPECT_EQ(servidor.Pedidos(), 3);
  EXPECT_EQ(servidor.UltimoCaminho(), "/");
  // The second chance honours the blacklist under the URL's host and port.
  vqtest::GraveArquivo(Arq("BLACKLIST_ADDRESS.TXT"), "127.0.0.1:" + std::to_string(servidor.Porta()) + "\r\n");
  EXPECT_FALSE(TvqTelnet::Telnet("URL:" + servidor.Url("/site/x.dll"), 2000));
  EXPECT_FALSE(TvqTelnet::Telnet("URL:http://127.0.0.1:" + std::to_string(vqtest::PortaFechada()) + "/x", 2000));
}

TEST_F(TelnetTest, LateWorkerNeverChangesALaterProbe) {
  ServidorHTTPTeste lento([](const httplib::Request&, httplib::Response& res, int) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    res.status = 200;
  });
  ServidorHTTPTeste lento404([](const httplib::Request&, httplib::Response& res, int) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    res.status = 404;
  });
  // Gives up after 500 ms; its worker succeeds later, during the next probe.
  EXPECT_FALSE(TvqTelnet::TesteHTTPEmThread(lento.Url(), 500));
  EXPECT_FALSE(TvqTelnet::TesteHTTPEmThread(lento404.Url(), 2000));
}

}  // namespace
}  // namespace vq
