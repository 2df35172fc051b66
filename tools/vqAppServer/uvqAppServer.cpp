// The reference server: plain socket, encrypted socket and HTTP listeners.
#include "uvqAppServer.h"

#include <httplib.h>

#include <stdexcept>
#include <thread>

#include "transport/uvqCryptoSocket.h"
#include "transport/uvqDataBlock.h"
#include "transport/uvqDataBlockInterpreter.h"

namespace vq::appserver {

namespace {

// The connection the serving interpreter answers through on HTTP: the reply
// block becomes the body of the answer. The peer cannot be called back, so
// requests of our own (the release of an object the client passed, sent as
// its proxy goes after the reply) have nowhere to go and must not take the
// reply's place.
class RespostaHTTP : public ISendDataBlock {
 public:
  PDataBlock Send(const PDataBlock& pBloco, bool) override {
    if ((pBloco->Signature() & 0xFF00) == ResultSig && !FResposta) FResposta = pBloco;
    return nullptr;
  }
  PDataBlock Tome() { return std::move(FResposta); }

 private:
  PDataBlock FResposta;
};

}  // namespace

struct TvqAppServer::Http {
  httplib::Server servidor;
  std::thread linha;
  std::mutex mutex;  // one interpreter (one object table) for all HTTP clients
  RespostaHTTP resposta;
  TDataBlockInterpreter interpretador{&resposta, "Web"};
};

TvqAppServer::TvqAppServer(Configuracao pConfig, Escuta pEscuta)
    : FEstado(std::make_shared<Estado>()), FEscuta(std::move(pEscuta)) {
  FEstado->config = std::move(pConfig);
  FEstado->historico.Limite(FEstado->config.linhasHistorico);
}

TvqAppServer::~TvqAppServer() { Pare(); }

void TvqAppServer::Inicie() {
  if (FbIniciado) return;
  if (FEscuta.portaIP < 0 && FEscuta.portaIPS < 0 && FEscuta.portaHTTP < 0) {
    throw std::runtime_error("no port configured: give --ip, --ips or --http (or PortaIP, PortaIPS, PortaHTTP)");
  }
  if (FEscuta.portaIPS >= 0) {
    if (FEscuta.fraseCriptografia.empty()) {
      throw std::runtime_error("the encrypted socket needs [Seguranca] FraseCriptografia in the configuration");
    }
    DefinaFraseCriptografia(FEscuta.fraseCriptografia);
  }
  const std::uint32_t ip = plat::ResolvaIPv4(FEscuta.ip);
  RegistreClasses(FEstado);
  FbIniciado = true;
  try {
    auto registro = [this](const char* tipo) {
      return [this, tipo](const std::string& linha) { FEstado->historico.Registre(std::string(tipo) + " " + linha); };
    };
    if (FEscuta.portaIP >= 0) {
      FSocket = std::make_unique<TServidorSocket>(
          TServidorSocket::Opcoes{ip, static_cast<std::uint16_t>(FEscuta.portaIP), false, "Sockets", registro("[IP]")});
      FSocket->SetTamanhoMaximoBloco(FEscuta.tamanhoMaximoBloco);
      FSocket->Inicie();
      FnPortaIP = FSocket->Porta();
    }
    if (FEscuta.portaIPS >= 0) {
      FSocketCripto = std::make_unique<TServidorSocket>(
          TServidorSocket::Opcoes{ip, static_cast<std::uint16_t>(FEscuta.portaIPS), true, "Sockets", registro("[IPS]")});
      FSocketCripto->SetTamanhoMaximoBloco(FEscuta.tamanhoMaximoBloco);
      FSocketCripto->Inicie();
      FnPortaIPS = FSocketCripto->Porta();
    }
    if (FEscuta.portaHTTP >= 0) {
      FHttp = std::make_unique<Http>();
      Http& h = *FHttp;
      // Headers and body go out in separate writes; without this each answer waits for a delayed ACK.
      h.servidor.set_tcp_nodelay(true);
      // The same cap as the sockets (the body is the whole block, header included).
      h.servidor.set_payload_max_length(static_cast<std::size_t>(FEscuta.tamanhoMaximoBloco) + kTamanhoCabecalhoBloco);
      // A body over the cap is a bad block like any other. The library has
      // already skipped the body without keeping it; the client is told to close.
      h.servidor.set_error_handler([this](const httplib::Request&, httplib::Response& res) {
        if (res.status != 413) return;
        FEstado->historico.Registre("[HTTP] request refused: Invalid data packet");
        res.status = 400;
        res.set_header("Connection", "close");
        res.set_content("Invalid data packet", "text/plain");
      });
      h.servidor.Post(".*", [this, &h](const httplib::Request& req, httplib::Response& res) {
        auto bloco = TDataBlock::Crie();
        PDataBlock resposta;
        try {
          bloco->LoadFromBuffer(req.body.data(), static_cast<std::int32_t>(req.body.size()), true);
          std::lock_guard<std::mutex> trava(h.mutex);
          h.resposta.Tome();  // nothing of an earlier request stays
          h.interpretador.InterpretData(bloco);
          resposta = h.resposta.Tome();
        } catch (const std::exception& e) {
          FEstado->historico.Registre(std::string("[HTTP] request refused: ") + e.what());
          res.status = 400;
          res.set_content(e.what(), "text/plain");
          return;
        }
        // Release-object requests get an empty answer.
        if (resposta) {
          const auto bytes = resposta->AsStream();
          res.set_content(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                          "application/octet-stream");
        }
      });
      const int porta = FEscuta.portaHTTP == 0 ? h.servidor.bind_to_any_port(FEscuta.ip)
                                               : (h.servidor.bind_to_port(FEscuta.ip, FEscuta.portaHTTP) ? FEscuta.portaHTTP : -1);
      if (porta <= 0) {
        throw std::runtime_error("cannot listen for HTTP on " + FEscuta.ip + ":" + std::to_string(FEscuta.portaHTTP));
      }
      FnPortaHTTP = porta;
      h.linha = std::thread([&h] { h.servidor.listen_after_bind(); });
      // stop() only reaches a running loop; wait for it (bounded).
      for (int i = 0; i < 500 && !h.servidor.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  } catch (const plat::ErroSocket& e) {
    Pare();
    throw std::runtime_error(std::string("cannot listen: ") + e.what());
  } catch (...) {
    Pare();
    throw;
  }
}

void TvqAppServer::Pare() {
  if (FHttp) {
    FHttp->servidor.stop();
    if (FHttp->linha.joinable()) FHttp->linha.join();
    FHttp.reset();
  }
  if (FSocketCripto) FSocketCripto->Pare();
  FSocketCripto.reset();
  if (FSocket) FSocket->Pare();
  FSocket.reset();
  if (FbIniciado) RemovaClasses(FEstado->config);
  FbIniciado = false;
}

std::string TvqAppServer::EnderecoIP() const { return "IP:" + FEscuta.ip + ":" + std::to_string(FnPortaIP); }
std::string TvqAppServer::EnderecoIPS() const { return "IPS:" + FEscuta.ip + ":" + std::to_string(FnPortaIPS); }
std::string TvqAppServer::EnderecoURL() const {
  return "URL:http://" + FEscuta.ip + ":" + std::to_string(FnPortaHTTP) + kCaminhoHTTP;
}

}  // namespace vq::appserver
