// The reference server under hostile or heavy use: its block cap on HTTP, the
// HTTP reply of an invoke, strings through the wire, its call history, its
// connection limit, slow HTTP clients, HTTP sessions and their expiry.
#include "uvqAppServer.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "servidor_app_teste.h"
#include "transport/uvqAutomacao.h"
#include "transport/uvqSCONNECT.h"
#include "transport/uvqWebConnection.h"
#include "vqtest.h"

namespace vq {
namespace {

using appserver::Escuta;
using appserver::TvqAppServer;

// A client object passed as an argument: the server gets a proxy of it.
class ObjetoCliente : public TObjetoAutomacao {};

Escuta EscutaTeste(std::int32_t tamanhoMaximo = kTamanhoMaximoBlocoPadrao) {
  Escuta e;
  e.portaIP = 0;
  e.portaIPS = 0;
  e.portaHTTP = 0;
  e.fraseCriptografia = vqtest::kFraseTeste;
  e.tamanhoMaximoBloco = tamanhoMaximo;
  return e;
}

std::unique_ptr<TStreamedConnection> Conecte(TvqAppServer& s, const std::string& tipo) {
  std::unique_ptr<TStreamedConnection> c;
  if (tipo == "HTTP") {
    auto w = std::make_unique<TWebConnection>();
    w->SetURL(s.EnderecoURL().substr(4));
    c = std::move(w);
  } else {
    auto k = std::make_unique<TSocketConnection>();
    k->SetAddress("127.0.0.1:" + std::to_string(tipo == "IPS" ? s.PortaIPS() : s.PortaIP()));
    k->SetCriptografia(tipo == "IPS");
    k->SetSupportCallbacks(false);
    c = std::move(k);
  }
  c->SetServerName(appserver::kNomeServidorPadrao);
  c->SetConnected(true);
  return c;
}

// ---------------------------------------------------------------- block cap on HTTP

TEST(AppServerLimiteBloco, HttpRecusaCorpoAcimaDoLimite) {
  constexpr std::int32_t kLimite = 4096;
  TvqAppServer servidor({}, EscutaTeste(kLimite));
  servidor.Inicie();
  // A well-formed block header in front, the payload one byte over the cap.
  std::string corpo(static_cast<std::size_t>(kLimite) + 9, 'a');
  const std::int32_t assinatura = CallSig | asInvoke, tamanho = kLimite + 1;
  std::memcpy(corpo.data(), &assinatura, 4);
  std::memcpy(corpo.data() + 4, &tamanho, 4);
  httplib::Client cliente("127.0.0.1", servidor.PortaHTTP());
  const httplib::Result r = cliente.Post(appserver::kCaminhoHTTP, corpo, "application/octet-stream");
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, "Invalid data packet");
  // The client is told to go; the body was skipped, not kept.
  EXPECT_EQ(r->get_header_value("Connection"), "close");

  // Under the cap the same server answers as usual, on every kind.
  for (const char* tipo : {"IP", "IPS", "HTTP"}) {
    SCOPED_TRACE(tipo);
    auto c = Conecte(servidor, tipo);
    std::string texto(kLimite / 2 - 200, 'z');
    EXPECT_EQ(Chame(c->AppServer(), "AliasConectado", {PorRef(texto)}).ComoTexto(), "VQDB");
    EXPECT_EQ(texto.size(), static_cast<std::size_t>(kLimite / 2 - 200));
  }
  servidor.Pare();
}

// ---------------------------------------------------------------- invoke with an object over HTTP

TEST(AppServerHttp, InvokeComObjetoRecebeAPropriaResposta) {
  TvqAppServer servidor({}, EscutaTeste());
  servidor.Inicie();
  auto c = Conecte(servidor, "HTTP");
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // The server's proxy of the argument is released right after the reply.
    const Variante objeto(PDespacho(std::make_shared<ObjetoCliente>()));
    EXPECT_EQ(Chame(c->AppServer(), "AliasConectado", {objeto}).ComoTexto(), "VQDB");
  }
  // Calls without objects still work after them.
  EXPECT_EQ(Chame(c->AppServer(), "AliasConectado").ComoTexto(), "VQDB");
  c.reset();  // a client still connected would hold the stop for its keep-alive time
  servidor.Pare();
}

// ---------------------------------------------------------------- strings through the wire

// Unpaired surrogates live inside as the three-byte form of their code point.
struct CasoSurrogate {
  const char* nome;
  std::string texto;
};
const std::string kAlto = "\xED\xA0\xBD";          // U+D83D alone
const std::string kBaixo = "\xED\xB8\x80";         // U+DE00 alone
const std::string kPar = "\xF0\x9F\x98\x80";       // U+D83D U+DE00: U+1F600
std::vector<CasoSurrogate> CasosSurrogate() {
  std::vector<CasoSurrogate> casos;
  for (const auto& [nome, meio] : {std::pair{"lone high", kAlto}, std::pair{"lone low", kBaixo},
                                   std::pair{"reversed pair", kBaixo + kAlto}, std::pair{"valid pair", kPar}}) {
    casos.push_back({nome, meio + "abc"});
    casos.push_back({nome, "ab" + meio + "c"});
    casos.push_back({nome, "abc" + meio});
  }
  casos.push_back({"all of them", kAlto + "x" + kBaixo + kBaixo + kAlto + kPar + kAlto});
  return casos;
}

TEST(AppServerTextos, SurrogatesIsoladosVoltamIntactos) {
  TvqAppServer servidor({}, EscutaTeste());
  servidor.Inicie();
  for (const char* tipo : {"IP", "IPS", "HTTP"}) {
    auto c = Conecte(servidor, tipo);
    for (const CasoSurrogate& k : CasosSurrogate()) {
      SCOPED_TRACE(std::string(tipo) + ": " + k.nome + " in " + k.texto);
      // The server leaves a by-reference argument as it came: it travels back.
      std::string texto = k.texto;
      Chame(c->AppServer(), "AliasConectado", {PorRef(texto)});
      EXPECT_EQ(texto, k.texto);
    }
  }
  servidor.Pare();
}

// ---------------------------------------------------------------- call history

TEST(AppServerHistorico, GuardaSoAsUltimasLinhasENenhumTextoDePedido) {
  // Declared before the server: its threads write here until it stops.
  std::mutex mutexLog;
  std::vector<std::string> log;
  appserver::Configuracao config;
  config.linhasHistorico = 5;
  TvqAppServer servidor(config, EscutaTeste());
  servidor.Registro().Saida([&](const std::string& l) {
    std::lock_guard<std::mutex> trava(mutexLog);
    log.push_back(l);
  });
  servidor.Inicie();
  auto c = Conecte(servidor, "IP");
  for (int i = 0; i < 30; ++i) Chame(c->AppServer(), "AliasConectado");
  const Variante banco = Chame(c->AppServer(), "vqDB");
  std::string logReq, erro;
  const std::string pedido = "object TvqObjDadosRequisito\r\n  CdSistema = 7\r\n  CdSistemaGenerico = 0\r\n"
                             "  CdLocalUpdate = 0\r\nend\r\n";
  Chame(banco, "GetDadosRequisitosBanco5", {pedido, PorRef(logReq), PorRef(erro)});
  // Every line of these calls was written before their replies went out.
  std::lock_guard<std::mutex> trava(mutexLog);

  const auto linhas = servidor.Registro().Chamadas();
  EXPECT_EQ(linhas.size(), 5u);
  // The newest lines stay, in order; the log got every one of them.
  ASSERT_GE(log.size(), 33u);
  EXPECT_EQ(linhas, std::vector<std::string>(log.end() - 5, log.end()));
  EXPECT_TRUE(servidor.Registro().PedidosRequisitos().empty());
  for (const std::string& l : linhas) EXPECT_LT(l.size(), 1000u) << l.substr(0, 80);

  // A limit set later cuts what is there at once.
  servidor.Registro().Limite(2);
  EXPECT_EQ(servidor.Registro().Chamadas(), std::vector<std::string>(log.end() - 2, log.end()));
}

// ---------------------------------------------------------------- many and slow clients

int PortaDoTipo(TvqAppServer& s, const std::string& tipo) {
  return tipo == "IP" ? s.PortaIP() : tipo == "IPS" ? s.PortaIPS() : s.PortaHTTP();
}

std::size_t ConexoesDoTipo(TvqAppServer& s, const std::string& tipo) {
  return tipo == "IP" ? s.ConexoesIP() : tipo == "IPS" ? s.ConexoesIPS() : s.ConexoesHTTP();
}

bool EspereConexoes(TvqAppServer& s, const std::string& tipo, std::size_t n) {
  for (int i = 0; i < 1000 && ConexoesDoTipo(s, tipo) != n; ++i) plat::Durma(5);
  return ConexoesDoTipo(s, tipo) == n;
}


std::string MensagemDe(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(AppServerLimiteConexoes, AMaisEsperaNaFilaEAsPrimeirasSeguemAtendidasEmCadaTipo) {
  Escuta e = EscutaTeste();
  e.limiteConexoes = 2;
  TvqAppServer servidor({}, e);
  servidor.Inicie();
  for (const std::string tipo : {"IP", "IPS", "HTTP"}) {
    SCOPED_TRACE(tipo);
    // An HTTP client keeps its connection alive between calls.
    auto c1 = Conecte(servidor, tipo);
    auto c2 = Conecte(servidor, tipo);
    ASSERT_TRUE(EspereConexoes(servidor, tipo, 2));
    plat::Socket demais = plat::ConecteTCP(plat::kIPv4Loopback, static_cast<std::uint16_t>(PortaDoTipo(servidor, tipo)), 2000);
    EXPECT_FALSE(vqtest::FechadoPeloServidor(demais, 300));
    EXPECT_EQ(Chame(c1->AppServer(), "AliasConectado").ComoTexto(), "VQDB");
    EXPECT_EQ(Chame(c2->AppServer(), "AliasConectado").ComoTexto(), "VQDB");
    EXPECT_EQ(ConexoesDoTipo(servidor, tipo), 2u);
  }
  int limites = 0;
  for (const std::string& l : servidor.Registro().Chamadas())
    limites += l.find("limite de 2 conexoes atingido") != std::string::npos;
  EXPECT_EQ(limites, 3);
  servidor.Pare();
}

TEST(AppServerHttpLento, ClientesLentosNaoTomamOLugarDosOutros) {
  TvqAppServer servidor({}, EscutaTeste());
  servidor.Inicie();
  // More slow clients than any worker pool has threads.
  constexpr int kLentos = 3 * kTrabalhadoresPadrao;
  const std::string pedido = std::string("POST ") + appserver::kCaminhoHTTP +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n";
  std::vector<plat::Socket> lentos;
  for (int i = 0; i < kLentos; ++i) {
    lentos.push_back(plat::ConecteTCP(plat::kIPv4Loopback, static_cast<std::uint16_t>(servidor.PortaHTTP()), 2000));
    lentos.back().EnvieTudo(pedido.data(), 1);
  }
  ASSERT_TRUE(EspereConexoes(servidor, "HTTP", kLentos));
  // They go on dripping a byte of their headers every 100 ms meanwhile.
  std::atomic<bool> fim{false};
  std::thread gotejador([&] {
    for (std::size_t i = 1; i + 1 < pedido.size() && !fim; ++i) {
      for (auto& s : lentos) {
        try {
          s.EnvieTudo(pedido.data() + i, 1);
        } catch (const plat::ErroSocket&) {
        }
      }
      plat::Durma(100);
    }
  });
  TWebConnection rapido;
  rapido.SetTimeOutInternetMS(5000);
  rapido.SetURL(servidor.EnderecoURL().substr(4));
  rapido.SetServerName(appserver::kNomeServidorPadrao);
  rapido.SetConnected(true);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Chame(rapido.AppServer(), "AliasConectado").ComoTexto(), "VQDB");
  // The slow ones were still there, unfinished, all along.
  EXPECT_EQ(servidor.ConexoesHTTP(), static_cast<std::size_t>(kLentos) + 1);
  fim = true;
  gotejador.join();
  rapido.SetConnected(false);
  servidor.Pare();
}

// ---------------------------------------------------------------- HTTP sessions

TEST(AppServerHttpSessao, OutraSessaoNaoUsaNemLiberaOsObjetos) {
  TvqAppServer servidor({}, EscutaTeste());
  servidor.Inicie();
  auto a = Conecte(servidor, "HTTP");
  // A second object of a's session, beside its server object (index 0).
  const Variante banco = Chame(a->AppServer(), "vqDB");
  ASSERT_FALSE(banco.EhVazio());
  auto b = Conecte(servidor, "HTTP");
  EXPECT_EQ(servidor.SessoesHTTP(), 2u);

  auto& outro = static_cast<TWebConnection&>(*b).GetInterpreter();
  // a's vqDB object is index 1 of a's table; b's table holds only its own index 0.
  const std::string nome = "GetAliasConectado";
  DISPID id = 0;
  EXPECT_NE(MensagemDe([&] { outro.SendGetDispIds(1, std::span(&nome, 1), std::span(&id, 1)); })
                .find("Invalid object index: 1"),
            std::string::npos);
  // A release of index 0 from b frees b's own server object, not a's.
  outro.SendReleaseObject(0);
  EXPECT_EQ(Chame(a->AppServer(), "AliasConectado").ComoTexto(), "VQDB");
  EXPECT_NE(MensagemDe([&] { Chame(b->AppServer(), "AliasConectado"); }).find("Invalid object index: 0"),
            std::string::npos);

  // A client that sends no session gets none of them either.
  httplib::Client cru("127.0.0.1", servidor.PortaHTTP());
  auto pedido = TDataBlock::Crie();
  TDataBlockInterpreter escritor(nullptr, "");
  escritor.WriteVariant(Variante(0), *pedido);
  escritor.WriteVariant(Variante(nome), *pedido);
  pedido->SetSignature(CallSig | asGetID);
  const auto bytes = pedido->AsStream();
  const httplib::Result r = cru.Post(appserver::kCaminhoHTTP, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                     "application/octet-stream");
  ASSERT_TRUE(r);
  auto resposta = TDataBlock::Crie();
  resposta->LoadFromBuffer(r->body.data(), static_cast<std::int32_t>(r->body.size()), true);
  EXPECT_EQ(resposta->Signature(), ResultSig | asError);
  unsigned flags = 0;
  EXPECT_EQ(escritor.ReadVariant(flags, *resposta).ComoTexto(), "Invalid object index: 0");
  EXPECT_EQ(Chame(banco, "GetAliasConectado").ComoTexto(), "VQDB");
  a.reset();
  b.reset();
  servidor.Pare();
}

TEST(AppServerHttpSessao, SessaoParadaPerdeSeusObjetosAUsadaFica) {
  Escuta e = EscutaTeste();
  e.timeoutInativoMs = 1000;
  TvqAppServer servidor({}, e);
  servidor.Inicie();
  auto parada = Conecte(servidor, "HTTP");
  auto usada = Conecte(servidor, "HTTP");
  EXPECT_EQ(servidor.SessoesHTTP(), 2u);
  // Calls 300 ms apart for 2.4 s keep one session; the other is left alone.
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(Chame(usada->AppServer(), "AliasConectado").ComoTexto(), "VQDB");
    plat::Durma(300);
  }
  for (int i = 0; i < 400 && servidor.SessoesHTTP() != 1; ++i) plat::Durma(10);
  EXPECT_EQ(servidor.SessoesHTTP(), 1u);
  EXPECT_EQ(Chame(usada->AppServer(), "AliasConectado").ComoTexto(), "VQDB");
  EXPECT_NE(MensagemDe([&] { Chame(parada->AppServer(), "AliasConectado"); }).find("Invalid object index: 0"),
            std::string::npos);
  parada.reset();
  usada.reset();
  servidor.Pare();
}

}  // namespace
}  // namespace vq
