// The reference server: plain socket, encrypted socket and HTTP listeners
// (the HTTP side in the system folder: posix/ on cpp-httplib).
#include "uvqAppServer.h"

#include <atomic>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

#include "transport/uvqCryptoSocket.h"
#include "transport/uvqDataBlock.h"
#include "transport/uvqDataBlockInterpreter.h"

namespace vq::appserver {


// The shared state is created before the listeners exist, and its history cap comes from the
// configuration's line count.
TvqAppServer::TvqAppServer(Configuracao pConfig, Escuta pEscuta)
    : FEstado(std::make_shared<Estado>()), FEscuta(std::move(pEscuta)) {
  FEstado->config = std::move(pConfig);
  FEstado->historico.Limite(FEstado->config.linhasHistorico);
}

TvqAppServer::~TvqAppServer() { Pare(); }

// Checks happen before anything is opened, so a missing port or pass phrase throws without any
// listener having started.
void TvqAppServer::Inicie() {
  // A second call on a running server does nothing.
  if (FbIniciado) return;
  if (FEscuta.portaIP < 0 && FEscuta.portaIPS < 0 && FEscuta.portaHTTP < 0) {
    throw std::runtime_error("no port configured: give --ip, --ips or --http (or PortaIP, PortaIPS, PortaHTTP)");
  }
  if (FEscuta.portaIPS >= 0) {
    if (FEscuta.fraseCriptografia.empty()) {
      throw std::runtime_error("the encrypted socket needs [Seguranca] FraseCriptografia in the configuration");
    }
    // The pass phrase is set before the encrypted listener is created, so its first connection
    // already has it.
    DefinaFraseCriptografia(FEscuta.fraseCriptografia);
  }
  const std::uint32_t ip = plat::ResolvaIPv4(FEscuta.ip);
  // Classes are registered before FbIniciado is set and before the try block, so any failure below
  // reaches Pare with FbIniciado true and RemovaClasses undoes the registration.
  RegistreClasses(FEstado);
  FbIniciado = true;
  try {
    // Builds a logging callback per listener kind that prefixes each line with its tag; tipo is a
    // string literal, so the captured pointer stays valid.
    auto registro = [this](const char* tipo) {
      return [this, tipo](const std::string& linha) { FEstado->historico.Registre(std::string(tipo) + " " + linha); };
    };
    if (FEscuta.portaIP >= 0) {
      FSocket = std::make_unique<TServidorSocket>(
          TServidorSocket::Opcoes{ip, static_cast<std::uint16_t>(FEscuta.portaIP), false, "Sockets", registro("[IP]"),
                                  FEscuta.limiteConexoes, FEscuta.timeoutInativoMs});
      FSocket->SetTamanhoMaximoBloco(FEscuta.tamanhoMaximoBloco);
      FSocket->Inicie();
      // The port actually bound is kept, so a requested port of 0 is reported as the real one.
      FnPortaIP = FSocket->Porta();
    }
    if (FEscuta.portaIPS >= 0) {
      FSocketCripto = std::make_unique<TServidorSocket>(
          TServidorSocket::Opcoes{ip, static_cast<std::uint16_t>(FEscuta.portaIPS), true, "Sockets", registro("[IPS]"),
                                  FEscuta.limiteConexoes, FEscuta.timeoutInativoMs});
      FSocketCripto->SetTamanhoMaximoBloco(FEscuta.tamanhoMaximoBloco);
      FSocketCripto->Inicie();
      FnPortaIPS = FSocketCripto->Porta();
    }
    if (FEscuta.portaHTTP >= 0) InicieHttp(ip, registro("[HTTP]"));
  } catch (const plat::ErroSocket& e) {
    Pare();
    throw std::runtime_error(std::string("cannot listen: ") + e.what());
  } catch (...) {
    Pare();
    throw;
  }
}

// Stops HTTP, then the encrypted socket, then the plain one; each part is checked before use, so
// this can run after a partial start or more than once.
void TvqAppServer::Pare() {
  PareHttp();
  if (FSocketCripto) FSocketCripto->Pare();
  FSocketCripto.reset();
  if (FSocket) FSocket->Pare();
  FSocket.reset();
  // Classes are removed only once per successful registration.
  if (FbIniciado) RemovaClasses(FEstado->config);
  FbIniciado = false;
}

std::size_t TvqAppServer::ConexoesIP() const { return FSocket ? FSocket->Clientes() : 0; }
std::size_t TvqAppServer::ConexoesIPS() const { return FSocketCripto ? FSocketCripto->Clientes() : 0; }
// Uses the configured address text with the bound port, which stays -1 when that kind is not
// served.
std::string TvqAppServer::EnderecoIP() const { return "IP:" + FEscuta.ip + ":" + std::to_string(FnPortaIP); }
std::string TvqAppServer::EnderecoIPS() const { return "IPS:" + FEscuta.ip + ":" + std::to_string(FnPortaIPS); }
std::string TvqAppServer::EnderecoURL() const {
  return "URL:http://" + FEscuta.ip + ":" + std::to_string(FnPortaHTTP) + kCaminhoHTTP;
}

}  // namespace vq::appserver
