// The socket transport and connection against real peers on loopback: our
// own serving half, and scripted peers that send broken or no replies.
#include "transport/uvqSCONNECT.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "transport/uvqCryptoSocket.h"
#include "transport/uvqServidorSocket.h"

namespace {

using namespace vq;

// Tests the socket client TSocketConnection and its transport TSocketTransport against real peers
// on loopback. The ConexaoSocket and LimiteBlocoServidor fixtures run TServidorSocket serving
// ServidorTeste, registered under kClsidServidor and the name vqTeste.Servidor, once plain and
// once encrypted. The encryption phrase is process-wide state: it is set before a server starts
// and cleared in tear-down. ParRoteirizado peers send hand-built bytes to drive the transport's
// error paths, and ClienteCru talks raw to the server to probe its block cap. Every block is an
// eight-byte header, a four-byte signature then a four-byte payload size in host order, followed
// by the payload.
const char* const kClsidServidor = "{5C0FFEE0-1234-4ABC-9DEF-0123456789AB}";

// The client-side object that the server calls back. Anote keeps its first argument in visto and
// returns it with ! appended.
class Anotador : public TObjetoAutomacao {
 public:
  Anotador() {
    RegistreMetodo("Anote", [this](Argumentos& a) {
      visto = a[0].ComoTexto();
      return Variante(visto + "!");
    });
  }
  std::string visto;
};

// The object served to clients. Defina writes into an argument passed by reference, and that value
// travels back to the caller.
class ServidorTeste : public TObjetoAutomacao {
 public:
  ServidorTeste() {
    RegistreMetodo("GetDadosRequisitosBanco5", [](Argumentos& a) {
      const std::string pedido = a[0].ComoTexto();
      // The by-reference log gets a line appended and the error text is cleared, so the caller
      // sees both updates.
      a.Defina(1, Variante(a[1].ComoTexto() + "linha de log\r\n"));
      a.Defina(2, Variante(""));
      return Variante("requisitos de " + pedido);
    });
    RegistreMetodo("Conte", [](Argumentos& a) {
      a.Defina(0, Variante(a[0].ComoInteiro() + 1));
      return Variante();
    });
    RegistreMetodo("Eco", [](Argumentos& a) { return a[0]; });
    // A server that stalls: answers after the given milliseconds.
    RegistreMetodo("Demore", [](Argumentos& a) {
      plat::Durma(a[0].ComoInteiro());
      return Variante("tarde");
    });
    // Calls Anote on the object the client passed in; that call reaches the client while the
    // client's own call is still waiting.
    RegistreMetodo("ChameDeVolta", [](Argumentos& a) { return Chame(a[0], "Anote", {a[1]}); });
  }
};

void RegistreServidorTeste() {
  // The factory lambda makes a fresh ServidorTeste on each call.
  RegistreClasse({kClsidServidor, "vqTeste.Servidor", true, false, true, false, false,
                  [] { return PDespacho(std::make_shared<ServidorTeste>()); }});
}

// Builds the loopback host:port text that SetAddress splits.
std::string Endereco(std::uint16_t porta) { return "127.0.0.1:" + std::to_string(porta); }

// ---------------------------------------------------------------- addresses

TEST(EnderecoSocket, DivideHostEPorta) {
  struct Caso {
    const char* texto;
    const char* host;
    int porta;
    bool pontuado;
  };
  // As the table expects, the host is everything before the first colon. The port is taken only
  // when a single valid number follows the colon; otherwise it falls back to 211. Dotted means
  // four dot-separated decimal parts of at most 255, with leading zeros allowed, so an empty part,
  // a fifth part, a trailing dot or 300 all fail.
  const Caso casos[] = {
      {"10.1.2.3:8080", "10.1.2.3", 8080, true}, {"app01", "app01", 211, false},
      {"app01:", "app01", 211, false},           {"app01:x", "app01", 211, false},
      {"10.1.2.3:8080:9", "10.1.2.3", 211, true}, {"", "", 211, false},
      {"10.1.2", "10.1.2", 211, false},          {"10.1.2.300", "10.1.2.300", 211, false},
      {"1..2.3", "1..2.3", 211, false},          {"255.255.255.255:1", "255.255.255.255", 1, true},
      {"010.001.0002.3", "010.001.0002.3", 211, true}, {"1.2.3.4.", "1.2.3.4.", 211, false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.texto);
    TSocketConnection conexao;
    conexao.SetAddress(c.texto);
    EXPECT_EQ(conexao.Host(), c.host);
    EXPECT_EQ(conexao.Port(), c.porta);
    EXPECT_EQ(EhEnderecoPontuado(conexao.Host()), c.pontuado);
  }
  std::uint32_t ip = 0;
  ASSERT_TRUE(EhEnderecoPontuado("10.1.2.3", &ip));
  EXPECT_EQ(ip, 0x0A010203u);
}

// ---------------------------------------------------------------- our two halves over sockets

// The test server over a plain or encrypted socket, started; limite > 0 caps a block.
std::unique_ptr<TServidorSocket> InicieServidorTeste(bool criptografia, std::int32_t limite = 0) {
  RegistreServidorTeste();
  // The phrase is process-wide; the client's encrypted socket is given no phrase of its own.
  // Tear-down clears it so later plain tests do not inherit it.
  if (criptografia) DefinaFraseCriptografia("frase de teste do socket criptografado!");
  TServidorSocket::Opcoes o;
  o.criptografia = criptografia;
  auto servidor = std::make_unique<TServidorSocket>(o);
  // A limite of 0 or less keeps the server's default cap.
  if (limite > 0) servidor->SetTamanhoMaximoBloco(limite);
  servidor->Inicie();
  return servidor;
}

class ConexaoSocket : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { servidor = InicieServidorTeste(GetParam()); }
  void TearDown() override {
    servidor->Pare();
    if (GetParam()) LimpeFraseCriptografia();
  }
  // Points the client at this fixture's server and matches its encryption to the parameter; only
  // the call-back choice varies per test.
  void Prepare(TSocketConnection& c, bool callbacks) {
    c.SetAddress(Endereco(servidor->Porta()));
    c.SetServerName("vqTeste.Servidor");
    c.SetSupportCallbacks(callbacks);
    c.SetCriptografia(GetParam());
  }
  std::unique_ptr<TServidorSocket> servidor;
};

TEST_P(ConexaoSocket, ChamadasComTextosEInteirosPorReferencia) {
  for (bool callbacks : {false, true}) {
    SCOPED_TRACE(callbacks ? "com call-backs" : "sem call-backs");
    TSocketConnection c;
    Prepare(c, callbacks);
    c.SetConnected(true);
    ASSERT_TRUE(c.Connected());

    std::string req = "object TvqObjDadosRequisito\r\n  CdSistema = 12\r\nend\r\n";
    std::string log = "in\xC3\xAD" "cio\r\n";
    std::string erro = "antigo";
    // PorRef makes the three texts by-reference arguments, so the server's writes come back into
    // req, log and erro; erro goes from antigo to empty.
    const Variante r = Chame(c.AppServer(), "GetDadosRequisitosBanco5", {PorRef(req), PorRef(log), PorRef(erro)});
    EXPECT_EQ(r.ComoTexto(), "requisitos de " + req);
    EXPECT_EQ(log, "in\xC3\xAD" "cio\r\nlinha de log\r\n");
    EXPECT_EQ(erro, "");

    std::int32_t n = 41;
    ChameProcedimento(c.AppServer(), "Conte", {PorRef(n)});
    EXPECT_EQ(n, 42);

    // Payload sizes around the cipher's 16-byte blocks and its tail.
    for (std::size_t tamanho : {0u, 1u, 7u, 15u, 16u, 17u, 100u, 5000u, 70000u}) {
      const std::string s(tamanho, 'z');
      EXPECT_EQ(Chame(c.AppServer(), "Eco", {s}).ComoTexto(), s);
    }
    c.SetConnected(false);
    EXPECT_FALSE(c.Connected());
    // Disconnecting drops the remote server object, so AppServer is empty.
    EXPECT_TRUE(c.AppServer().EhVazio());
  }
}

TEST_P(ConexaoSocket, CallBackDoServidorEhAtendidoDuranteAChamada) {
  TSocketConnection c;
  Prepare(c, true);
  c.SetConnected(true);
  auto anotador = std::make_shared<Anotador>();
  // The server's nested call to Anote is served on this side before ChameDeVolta returns. The
  // result oi! comes from Anotador by way of the server.
  EXPECT_EQ(Chame(c.AppServer(), "ChameDeVolta", {PDespacho(anotador), "oi"}).ComoTexto(), "oi!");
  EXPECT_EQ(anotador->visto, "oi");
}

TEST_P(ConexaoSocket, ListaDeServidoresSemEstarConectado) {
  TSocketConnection c;
  Prepare(c, false);
  // The list is fetched without leaving a connection open.
  const Variante lista = c.GetServerList();
  EXPECT_FALSE(c.Connected());
  ASSERT_TRUE(lista.EhMatriz());
  const auto nomes = lista.ComoMatriz().ComoTextos();
  EXPECT_NE(std::find(nomes.begin(), nomes.end(), "vqTeste.Servidor"), nomes.end());
}

INSTANTIATE_TEST_SUITE_P(PlanoECriptografado, ConexaoSocket, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Criptografado" : "Plano"; });

// The client leaves encryption off against an encrypted server, so connecting throws and the
// client stays disconnected.
TEST(ConexaoSocketCifra, SemACifraDoServidorNadaSeEntende) {
  RegistreServidorTeste();
  DefinaFraseCriptografia("frase de teste do socket criptografado!");
  TServidorSocket::Opcoes o;
  o.criptografia = true;
  TServidorSocket servidor(o);
  servidor.Inicie();
  TSocketConnection c;
  c.SetAddress(Endereco(servidor.Porta()));
  c.SetServerName("vqTeste.Servidor");
  c.SetSupportCallbacks(false);
  // Only the fact that something throws is checked, not which error.
  EXPECT_ANY_THROW(c.SetConnected(true));
  EXPECT_FALSE(c.Connected());
  servidor.Pare();
  // Stopping the server and clearing the phrase are done by hand, since this test has no fixture.
  LimpeFraseCriptografia();
}

TEST(ConexaoSocketSemServidor, ErrosAntesDeConectar) {
  // A port that was free a moment ago: nothing listens there.
  std::uint16_t livre;
  {
    // Port 0 lets the system pick a free port. The socket closes at the end of the block, leaving
    // that port with no listener.
    plat::Socket s = plat::EscuteTCP(plat::kIPv4Loopback, 0);
    livre = s.PortaLocal();
  }
  struct Caso {
    std::string endereco;
    std::string servidor;
    std::string mensagem;
  };
  // A missing server name and a missing address are refused before any connect. A refused connect
  // reports connect host:port, followed by further text.
  const std::vector<Caso> casos = {
      {"127.0.0.1:1", "", "Cannot connect, SocketConnection must contain a valid ServerName or ServerGUID"},
      {"", "vqTeste.Servidor", "No address specified"},
      {Endereco(livre), "vqTeste.Servidor", "connect 127.0.0.1:" + std::to_string(livre)},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.endereco);
    for (bool callbacks : {false, true}) {
      TSocketConnection c;
      c.SetAddress(caso.endereco);
      c.SetServerName(caso.servidor);
      c.SetSupportCallbacks(callbacks);
      try {
        c.SetConnected(true);
        ADD_FAILURE() << "connected";
      } catch (const std::exception& e) {
        // Only the prefix is compared, because the connect error continues with text that is not
        // fixed here.
        EXPECT_TRUE(std::string(e.what()).starts_with(caso.mensagem)) << e.what();
      }
      EXPECT_FALSE(c.Connected());
    }
  }
}

// ---------------------------------------------------------------- scripted peers

// A peer on loopback that accepts one connection and runs a script on it.
// The script gets a stop flag; the destructor raises it and joins.
class ParRoteirizado {
 public:
  using Roteiro = std::function<void(plat::Socket&, const std::atomic<bool>&)>;
  // The listening socket exists before the thread starts, so Porta is valid as soon as the
  // constructor returns. The thread waits up to 10000 ms for one connection and runs the script
  // only if one arrives.
  explicit ParRoteirizado(Roteiro r) : FEscuta(plat::EscuteTCP(plat::kIPv4Loopback, 0)) {
    FThread = std::thread([this, r] {
      plat::Socket c = FEscuta.Aceite(10000);
      if (c.Aberto()) r(c, FParar);
    });
  }
  // The flag is raised before joining so that scripts waiting in EspereParar return. A script that
  // ignores the flag holds the destructor until it ends.
  ~ParRoteirizado() {
    FParar = true;
    FThread.join();
  }
  std::uint16_t Porta() const { return FEscuta.PortaLocal(); }

 private:
  plat::Socket FEscuta;
  std::atomic<bool> FParar{false};
  std::thread FThread;
};

// Reads one whole block (or gives up after the peer closed).
void LeiaPedido(plat::Socket& s) {
  std::uint8_t cab[8];
  std::size_t lidos = 0;
  while (lidos < 8) {
    // An empty result (no data within 5000 ms) or zero bytes (the peer closed) abandons the
    // request.
    auto n = s.RecebaAte(cab + lidos, 8 - lidos, 5000);
    if (!n || *n == 0) return;
    lidos += *n;
  }
  std::int32_t tamanho;
  std::memcpy(&tamanho, cab + 4, 4);
  // The payload size comes from header bytes 4 to 7. Draining the whole payload makes the next
  // LeiaPedido start at the next block.
  std::vector<std::uint8_t> resto(static_cast<std::size_t>(tamanho));
  lidos = 0;
  while (lidos < resto.size()) {
    auto n = s.RecebaAte(resto.data() + lidos, resto.size() - lidos, 5000);
    if (!n || *n == 0) return;
    lidos += *n;
  }
}

void EspereParar(const std::atomic<bool>& parar) {
  // Polls every 10 ms and gives up after about 10 s even if the flag never rises.
  for (int i = 0; i < 1000 && !parar; ++i) plat::Durma(10);
}

std::vector<std::uint8_t> Bytes(std::initializer_list<unsigned> b) {
  std::vector<std::uint8_t> r;
  for (unsigned x : b) r.push_back(static_cast<std::uint8_t>(x));
  return r;
}

TEST(TransporteSocket, RecepcaoDeBlocosQuebrados) {
  struct Caso {
    const char* nome;
    std::vector<std::uint8_t> bytes;
    bool fecha;  // the peer closes after sending
    const char* mensagem;
    bool erroConexao;  // ESocketConnectionError, else a plain exception
  };
  // Closing mid-header or mid-payload gives Error reading from socket. A wrong signature gives a
  // plain exception and a negative size gives the connection error, both with Invalid data packet.
  // Silence, or a payload cut short without closing, ends in the time-out message quoting 200 ms.
  const std::vector<Caso> casos = {
      {"fecha no meio da carga", Bytes({0x02, 0xDB, 0, 0, 10, 0, 0, 0, 1, 2, 3}), true,
       "Error reading from socket", true},
      {"assinatura curta", Bytes({0x02, 0xDB}), true, "Error reading from socket", true},
      {"tamanho curto", Bytes({0x02, 0xDB, 0, 0, 1}), true, "Error reading from socket", true},
      {"tipo errado", Bytes({0x02, 0xCC, 0, 0, 0, 0, 0, 0}), false, "Invalid data packet", false},
      {"tamanho negativo", Bytes({0x02, 0xDB, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}), false, "Invalid data packet", true},
      {"nada chega", {}, false, "No reply from the server within 200 ms", true},
      {"carga para no meio", Bytes({0x02, 0xDB, 0, 0, 10, 0, 0, 0, 1}), false,
       "No reply from the server within 200 ms", true},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    ParRoteirizado par([&caso](plat::Socket& s, const std::atomic<bool>& parar) {
      if (!caso.bytes.empty()) s.EnvieTudo(caso.bytes.data(), caso.bytes.size());
      // Peers that do not close keep the socket open until the test ends, so only the time-out can
      // end the wait.
      if (!caso.fecha) EspereParar(parar);
    });
    TSocketTransport t;
    t.SetAddress(Endereco(par.Porta()));
    t.SetTimeoutServidorTravadoMS(200);
    t.SetConnected(true);
    try {
      // true asks Receive to wait for a reply block.
      t.Receive(true, 0);
      ADD_FAILURE() << "a block was accepted";
    } catch (const ESocketConnectionError& e) {
      EXPECT_TRUE(caso.erroConexao);
      EXPECT_STREQ(e.what(), caso.mensagem);
    } catch (const Excecao& e) {
      EXPECT_FALSE(caso.erroConexao);
      EXPECT_STREQ(e.what(), caso.mensagem);
    }
  }
}

TEST(TransporteSocket, SemDadosPendentesReceiveVoltaNaHora) {
  ParRoteirizado par([](plat::Socket&, const std::atomic<bool>& parar) { EspereParar(parar); });
  TSocketTransport t;
  t.SetAddress(Endereco(par.Porta()));
  t.SetConnected(true);
  // With nothing pending and no reply awaited, Receive returns nullptr at once instead of waiting.
  EXPECT_EQ(t.Receive(false, 0), nullptr);
  ASSERT_NE(t.GetWaitEvent(), nullptr);
  t.SetConnected(false);
  EXPECT_EQ(t.GetWaitEvent(), nullptr);
  // The wait event exists only while connected, and sending after disconnecting throws
  // ESocketError.
  EXPECT_THROW(t.Send(TDataBlock::Crie()), ESocketError);
}

TEST(TransporteSocket, BlocoGrandeChegaInteiro) {
  // Larger than one growth step of the receive buffer.
  std::vector<std::uint8_t> bloco(8 + 3 * 1024 * 1024 + 5);
  const std::int32_t assinatura = ResultSig | asInvoke;
  const std::int32_t tamanho = static_cast<std::int32_t>(bloco.size() - 8);
  std::memcpy(bloco.data(), &assinatura, 4);
  std::memcpy(bloco.data() + 4, &tamanho, 4);
  for (std::size_t i = 8; i < bloco.size(); ++i) bloco[i] = static_cast<std::uint8_t>(i * 7);
  ParRoteirizado par([&bloco](plat::Socket& s, const std::atomic<bool>& parar) {
    s.EnvieTudo(bloco.data(), bloco.size());
    EspereParar(parar);
  });
  TSocketTransport t;
  t.SetAddress(Endereco(par.Porta()));
  t.SetConnected(true);
  PDataBlock b = t.Receive(true, 0);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Signature(), assinatura);
  auto s = b->AsStream();
  // AsStream gives the header plus the payload, so it must equal every byte sent.
  EXPECT_TRUE(std::equal(s.begin(), s.end(), bloco.begin(), bloco.end()));
}

// A valid reply block of the given payload size, header included.
std::vector<std::uint8_t> BlocoResposta(std::int32_t pnCarga) {
  // Payload bytes are 0x5A. The header's size field is pnCarga, so the vector holds 8 + pnCarga
  // bytes.
  std::vector<std::uint8_t> bloco(8 + static_cast<std::size_t>(pnCarga), 0x5A);
  const std::int32_t assinatura = ResultSig | asInvoke;
  std::memcpy(bloco.data(), &assinatura, 4);
  std::memcpy(bloco.data() + 4, &pnCarga, 4);
  return bloco;
}

TEST(TransporteSocket, OTempoLimiteValeParaOBlocoInteiro) {
  // 40 bytes, one every 50 ms: every read comes well within the time-out,
  // the whole block does not. Both an awaited reply (the calling half) and a
  // block the peer starts on its own (the serving half) are bounded.
  constexpr int kTimeoutMS = 300;
  for (bool aguardada : {true, false}) {
    SCOPED_TRACE(aguardada ? "awaited reply" : "block of the peer");
    const std::vector<std::uint8_t> bloco = BlocoResposta(32);
    ParRoteirizado par([&bloco](plat::Socket& s, const std::atomic<bool>& parar) {
      // The flag is checked on every byte, so the destructor need not wait out the whole drip.
      for (std::size_t i = 0; i < bloco.size() && !parar; ++i) {
        try {
          s.EnvieTudo(&bloco[i], 1);
        } catch (const plat::ErroSocket&) {
          return;  // the other side gave up and closed
        }
        plat::Durma(50);
      }
      EspereParar(parar);
    });
    TSocketTransport t;
    t.SetAddress(Endereco(par.Porta()));
    t.SetTimeoutServidorTravadoMS(kTimeoutMS);
    t.SetConnected(true);
    if (!aguardada) {
      // For the peer's own block, the test waits until its first byte is readable, so
      // Receive(false) finds a block under way instead of returning nullptr.
      ASSERT_TRUE(t.Socket().EspereLeitura(5000));
    }
    const std::int64_t inicio = plat::RelogioMs();
    try {
      t.Receive(aguardada, 0);
      ADD_FAILURE() << "the dripping block was waited for to its end";
    } catch (const ESocketConnectionError& e) {
      EXPECT_STREQ(e.what(), "No reply from the server within 300 ms");
    }
    // The drip lasts about 2 s, so this 900 ms bound fails if the time-out restarts with each
    // byte.
    EXPECT_LT(plat::RelogioMs() - inicio, 3 * kTimeoutMS);
  }
}

TEST(TransporteSocket, BlocoAlemDoLimiteEhRecusadoPeloCabecalho) {
  // The refused headers come without their payload: only the header can
  // refuse them (waiting for the bytes would end in the time-out instead).
  struct Caso {
    const char* nome;
    std::int32_t limite;
    std::int32_t declarado;
    bool aceito;
  };
  const Caso casos[] = {
      {"exactly the cap", 1024, 1024, true},
      {"one byte over the cap", 1024, 1025, false},
      {"2 GiB against the default cap", kTamanhoMaximoBlocoPadrao, INT32_MAX, false},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    // Refused cases send the header alone with payload 0 and then get the declared size patched
    // in; the accepted case sends all 1024 payload bytes.
    std::vector<std::uint8_t> bytes = BlocoResposta(caso.aceito ? caso.declarado : 0);
    std::memcpy(bytes.data() + 4, &caso.declarado, 4);
    ParRoteirizado par([&bytes](plat::Socket& s, const std::atomic<bool>& parar) {
      s.EnvieTudo(bytes.data(), bytes.size());
      EspereParar(parar);
    });
    TSocketTransport t;
    // A new transport starts with the cap kTamanhoMaximoBlocoPadrao.
    EXPECT_EQ(t.TamanhoMaximoBloco(), kTamanhoMaximoBlocoPadrao);
    t.SetTamanhoMaximoBloco(caso.limite);
    t.SetAddress(Endereco(par.Porta()));
    // The long time-out ensures that a refusal can only come from reading the header.
    t.SetTimeoutServidorTravadoMS(5000);
    t.SetConnected(true);
    try {
      PDataBlock b = t.Receive(true, 0);
      EXPECT_TRUE(caso.aceito);
      ASSERT_TRUE(b);
      EXPECT_EQ(b->PayloadSize(), caso.declarado);
    } catch (const ESocketConnectionError& e) {
      EXPECT_FALSE(caso.aceito);
      EXPECT_STREQ(e.what(), "Invalid data packet");
    }
  }
}

// A peer that answers every request with an error reply.
void RespondaComErro(plat::Socket& s, const std::atomic<bool>& parar) {
  // Drains the connect request, then answers it with a block whose payload is the error text as a
  // variant and whose signature is ResultSig | asError.
  LeiaPedido(s);
  TDataBlock b;
  TDataBlockInterpreter i(nullptr, "");
  i.WriteVariant(Variante("Servidor sem licen\xC3\xA7" "a"), b);
  b.SetSignature(ResultSig | asError);
  auto bytes = b.AsStream();
  s.EnvieTudo(bytes.data(), bytes.size());
  EspereParar(parar);
}

TEST(ConexaoSocketRoteirizada, RespostaDeErroEncerraAEsperaELevantaAMensagem) {
  for (bool callbacks : {false, true}) {
    SCOPED_TRACE(callbacks);
    ParRoteirizado par(RespondaComErro);
    TSocketConnection c;
    c.SetAddress(Endereco(par.Porta()));
    // This peer is reached by GUID rather than by name. The error reply's text becomes the
    // exception message, whether or not call-backs are on.
    c.SetServerGUID(kClsidServidor);
    c.SetSupportCallbacks(callbacks);
    try {
      c.SetConnected(true);
      ADD_FAILURE() << "connected";
    } catch (const Excecao& e) {
      EXPECT_STREQ(e.what(), "Servidor sem licen\xC3\xA7" "a");
    }
    EXPECT_FALSE(c.Connected());
  }
}

TEST(ConexaoSocketRoteirizada, ServidorMudoFalhaDepoisDoTempoLimite) {
  for (bool callbacks : {false, true}) {
    SCOPED_TRACE(callbacks);
    ParRoteirizado par([](plat::Socket& s, const std::atomic<bool>& parar) {
      LeiaPedido(s);
      EspereParar(parar);
    });
    TSocketConnection c;
    c.SetAddress(Endereco(par.Porta()));
    c.SetServerName("vqTeste.Servidor");
    c.SetSupportCallbacks(callbacks);
    // The mute peer reads the request and never answers, and 150 ms reappears in the message.
    c.SetTimeoutServidorTravadoMS(150);
    try {
      c.SetConnected(true);
      ADD_FAILURE() << "connected";
    } catch (const ESocketConnectionError& e) {
      EXPECT_STREQ(e.what(), "No reply from the server within 150 ms");
    }
    EXPECT_FALSE(c.Connected());
  }
}

TEST(ConexaoSocketRoteirizada, RespostaAtrasadaFechaAConexaoEAChamadaSeguinteFalhaClaramente) {
  RegistreServidorTeste();
  TServidorSocket servidor({});
  servidor.Inicie();
  for (bool callbacks : {false, true}) {
    SCOPED_TRACE(callbacks ? "com call-backs" : "sem call-backs");
    TSocketConnection c;
    c.SetAddress(Endereco(servidor.Porta()));
    c.SetServerName("vqTeste.Servidor");
    c.SetSupportCallbacks(callbacks);
    c.SetTimeoutServidorTravadoMS(200);
    c.SetConnected(true);
    {
      // The remote object is kept past the failure, so the second call goes through the closed
      // connection.
      const Variante servidorRemoto = c.AppServer();
      try {
        // Demore takes 600 ms, three times the 200 ms time-out, and the time-out closes the
        // connection.
        Chame(servidorRemoto, "Demore", {600});
        ADD_FAILURE() << "the stalled call returned";
      } catch (const ESocketConnectionError& e) {
        EXPECT_STREQ(e.what(), "No reply from the server within 200 ms");
      }
      EXPECT_FALSE(c.Connected());
      // Let the late reply arrive: no later call may take it for its own.
      plat::Durma(800);
      try {
        Chame(servidorRemoto, "Eco", {"x"});
        ADD_FAILURE() << "a call went through the connection that was out of step";
      } catch (const ESocketConnectionError& e) {
        EXPECT_STREQ(e.what(),
                     "The connection was closed after an earlier error: No reply from the server within 200 ms");
      }
      // FalhaTransporte keeps the error that closed the connection.
      EXPECT_EQ(c.FalhaTransporte(), "No reply from the server within 200 ms");
    }
    // Connecting again starts clean.
    c.SetConnected(true);
    EXPECT_EQ(Chame(c.AppServer(), "Eco", {"y"}).ComoTexto(), "y");
    EXPECT_EQ(c.FalhaTransporte(), "");
  }
  servidor.Pare();
}

TEST(ConexaoSocketRoteirizada, BlocoQuebradoTambemFechaAConexao) {
  // A reply with a bad signature after the server object was made.
  for (bool callbacks : {false, true}) {
    SCOPED_TRACE(callbacks ? "com call-backs" : "sem call-backs");
    ParRoteirizado par([](plat::Socket& s, const std::atomic<bool>& parar) {
      LeiaPedido(s);
      // The server object: type 9, index 0.
      TDataBlock b;
      // Answering the connect request with a server object lets SetConnected succeed. The second
      // LeiaPedido drains the Eco call, which then gets a header with a wrong signature.
      const std::int32_t despacho[2] = {VT_DISPATCH, 0};
      b.Write(despacho, sizeof despacho);
      b.SetSignature(ResultSig | asCreateObject);
      auto bytes = b.AsStream();
      s.EnvieTudo(bytes.data(), bytes.size());
      LeiaPedido(s);
      const auto ruim = Bytes({0x02, 0xCC, 0, 0, 0, 0, 0, 0});
      s.EnvieTudo(ruim.data(), ruim.size());
      EspereParar(parar);
    });
    TSocketConnection c;
    c.SetAddress(Endereco(par.Porta()));
    c.SetServerName("vqTeste.Servidor");
    c.SetSupportCallbacks(callbacks);
    c.SetTimeoutServidorTravadoMS(2000);
    c.SetConnected(true);
    const Variante servidorRemoto = c.AppServer();
    try {
      Chame(servidorRemoto, "Eco", {"x"});
      ADD_FAILURE() << "a bad block was accepted";
    } catch (const Excecao& e) {
      EXPECT_STREQ(e.what(), "Invalid data packet");
    }
    EXPECT_FALSE(c.Connected());
    // The bad block closed the connection, so a further call fails with ESocketConnectionError
    // instead of waiting.
    EXPECT_THROW(Chame(servidorRemoto, "Eco", {"x"}), ESocketConnectionError);
  }
}

TEST(ConexaoSocketRoteirizada, ServidorQueSomeEncerraAThreadEDesconecta) {
  RegistreServidorTeste();
  TServidorSocket::Opcoes o;
  auto servidor = std::make_unique<TServidorSocket>(o);
  servidor->Inicie();
  TSocketConnection c;
  c.SetAddress(Endereco(servidor->Porta()));
  c.SetServerName("vqTeste.Servidor");
  c.SetSupportCallbacks(true);
  c.SetConnected(true);
  // The server stops while the client is connected with call-backs on.
  servidor->Pare();

  // The thread sees the closed socket, reports it and ends.
  std::string erro;
  for (int i = 0; i < 500 && erro.empty(); ++i) {
    try {
      // ProcesseMensagens raises, on this thread, the error that the reading thread reported; it
      // is polled up to 500 × 10 ms.
      c.ProcesseMensagens();
      plat::Durma(10);
    } catch (const ESocketConnectionError& e) {
      erro = e.what();
    }
  }
  EXPECT_EQ(erro, "Error reading from socket");
  // Connected turns false only after further processing, so the test keeps polling.
  for (int i = 0; i < 500 && c.Connected(); ++i) {
    c.ProcesseMensagens();
    plat::Durma(10);
  }
  EXPECT_FALSE(c.Connected());
  // A call after the disconnect throws.
  EXPECT_THROW(Chame(c.AppServer(), "Eco", {"x"}), Excecao);
}

// ---------------------------------------------------------------- the server's block cap

// A raw client of TServidorSocket: sends bytes as they are and reads what comes back.
struct ClienteCru {
  // Connects to loopback with a 2000 ms connect time-out.
  explicit ClienteCru(std::uint16_t porta) : s(plat::ConecteTCP(plat::kIPv4Loopback, porta, 2000)) {}
  // Sends only a header, in host byte order, with no payload.
  void Cabecalho(std::int32_t assinatura, std::int32_t tamanho) {
    std::uint8_t h[8];
    std::memcpy(h, &assinatura, 4);
    std::memcpy(h + 4, &tamanho, 4);
    s.EnvieTudo(h, sizeof h);
  }
  // Everything until the server closes (bounded by time).
  std::vector<std::uint8_t> LeiaAteFechar() {
    std::vector<std::uint8_t> tudo;
    std::uint8_t buf[4096];
    for (int i = 0; i < 100; ++i) {
      // Up to 100 reads of up to 5000 ms each.
      const std::optional<std::size_t> n = s.RecebaAte(buf, sizeof buf, 5000);
      if (!n || *n == 0) {
        // fechou is true only when the server closed (zero bytes read), and false when a read
        // timed out.
        fechou = n.has_value();
        break;
      }
      tudo.insert(tudo.end(), buf, buf + *n);
    }
    return tudo;
  }
  plat::Socket s;
  bool fechou = false;
};

// Plain (false) and encrypted (true) sockets.
class LimiteBlocoServidor : public ::testing::TestWithParam<bool> {
 protected:
  // A 1 MiB cap, which SetUp applies to a plain or encrypted server.
  static constexpr std::int32_t kLimite = 1 << 20;
  void SetUp() override { servidor = InicieServidorTeste(GetParam(), kLimite); }
  void TearDown() override {
    servidor->Pare();
    if (GetParam()) LimpeFraseCriptografia();
  }
  std::unique_ptr<TServidorSocket> servidor;
};

INSTANTIATE_TEST_SUITE_P(Tipos, LimiteBlocoServidor, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Criptografado" : "Simples"; });

TEST_P(LimiteBlocoServidor, MemoriaSegueOQueChegouNaoOQueOCabecalhoDeclara) {
  // Just under the cap declared, 100 bytes sent, then the client stalls.
  ClienteCru c(servidor->Porta());
  c.Cabecalho(CallSig | asInvoke, kLimite - 8);
  const std::vector<std::uint8_t> pouco(100, 0x41);
  c.s.EnvieTudo(pouco.data(), pouco.size());
  std::size_t reservado = 0;
  // Polls BytesEmLeitura up to 400 × 5 ms, until the server has started buffering this block.
  for (int i = 0; i < 400 && reservado == 0; ++i) {
    reservado = servidor->BytesEmLeitura();
    if (reservado == 0) plat::Durma(5);
  }
  ASSERT_GT(reservado, 0u);
  // The first growth step, not the declared size.
  EXPECT_LE(reservado, 16u * 1024 + 8);
  c.s.Feche();
  // Closing the client makes the server drop the partial buffer, so the count returns to 0.
  for (int i = 0; i < 400 && servidor->BytesEmLeitura() != 0; ++i) plat::Durma(5);
  EXPECT_EQ(servidor->BytesEmLeitura(), 0u);
}

TEST_P(LimiteBlocoServidor, BlocoAcimaDoLimiteRecebeErroEAConexaoFecha) {
  struct Caso {
    const char* nome;
    std::int32_t declarado;
  };
  // One byte past the cap, the largest int32 and a negative size are all refused.
  const Caso casos[] = {{"one byte over", kLimite + 1}, {"2 GiB", INT32_MAX}, {"negative", -1}};
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.nome);
    ClienteCru c(servidor->Porta());
    c.Cabecalho(CallSig | asInvoke, k.declarado);
    // The server sends its error reply before closing, so the reply is read up to the close.
    const std::vector<std::uint8_t> resposta = c.LeiaAteFechar();
    EXPECT_TRUE(c.fechou);
    std::vector<std::uint8_t> bytes = resposta;
    ASSERT_GE(bytes.size(), 8u);
    // On the encrypted server, the reply is deciphered in place before parsing.
    if (GetParam()) DecifreBlocoDados(bytes.data(), bytes.size());
    auto bloco = TDataBlock::Crie();
    bloco->LoadFromBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()), true);
    EXPECT_EQ(bloco->Signature(), ResultSig | asError);
    TDataBlockInterpreter leitor(nullptr, "");
    unsigned flags = 0;
    // The error payload is one variant holding the text.
    EXPECT_EQ(leitor.ReadVariant(flags, *bloco).ComoTexto(), "Invalid data packet");
  }
}

TEST_P(LimiteBlocoServidor, BlocoAbaixoDoLimiteFuncionaEOAcimaFalhaNaChamada) {
  TSocketConnection c;
  c.SetAddress(Endereco(servidor->Porta()));
  c.SetServerName("vqTeste.Servidor");
  c.SetSupportCallbacks(false);
  c.SetCriptografia(GetParam());
  c.SetConnected(true);
  // Strings travel as UTF-16: 2 bytes per character.
  const std::string abaixo(kLimite / 2 - 1000, 'x');
  EXPECT_EQ(Chame(c.AppServer(), "Eco", {abaixo}).ComoTexto(), abaixo);
  // Over the cap: the server answers the error and closes before the rest is
  // read, so the caller sees either that error or the broken connection.
  const std::string acima(kLimite / 2 + 10, 'y');
  // kLimite/2 + 10 characters take kLimite + 20 bytes, so the string alone is over the cap.
  EXPECT_ANY_THROW(Chame(c.AppServer(), "Eco", {acima}));
}

}  // namespace
