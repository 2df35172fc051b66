// The reference server under hostile or heavy use: its block cap on HTTP, the
// HTTP reply of an invoke, strings through the wire, its call history.
#include "uvqAppServer.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "servidor_app_teste.h"
#include "transport/uvqAutomacao.h"
#include "transport/uvqSCONNECT.h"
#include "transport/uvqWebConnection.h"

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

}  // namespace
}  // namespace vq
