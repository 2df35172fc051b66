// The reference server: serves the objects of uvqAppServerObjetos over plain
// socket, encrypted socket and HTTP on the configured loopback ports.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "transport/uvqServidorSocket.h"
#include "uvqAppServerObjetos.h"

namespace vq::appserver {

// Ports: -1 = not served, 0 = any free port (see the Porta* getters).
struct Escuta {
  std::string ip = "127.0.0.1";
  int portaIP = -1;
  int portaIPS = -1;
  int portaHTTP = -1;
  // The pass phrase of the encrypted socket ([Seguranca] FraseCriptografia).
  std::string fraseCriptografia;
  // Largest block payload a client may send, on every kind
  // ([Servidor] TamanhoMaximoBloco, --max-block).
  std::int32_t tamanhoMaximoBloco = kTamanhoMaximoBlocoPadrao;
  // Connections served at once on each kind; one more is closed at once
  // ([Servidor] LimiteConexoes, --max-connections).
  int limiteConexoes = kLimiteConexoesPadrao;
  // An idle connection is closed after this long, a request must arrive
  // whole within it, and HTTP sessions untouched this long are dropped with
  // their objects ([Servidor] TempoInativo in seconds, --idle-timeout).
  int timeoutInativoMs = kTimeoutInativoPadraoS * 1000;
};

class TvqAppServer {
 public:
  TvqAppServer(Configuracao pConfig, Escuta pEscuta);
  ~TvqAppServer();  // Pare
  TvqAppServer(const TvqAppServer&) = delete;
  TvqAppServer& operator=(const TvqAppServer&) = delete;

  // Registers the objects and starts listening. Throws std::runtime_error
  // with a clear text when a port cannot be opened or a setting is missing.
  void Inicie();
  void Pare();

  int PortaIP() const { return FnPortaIP; }
  int PortaIPS() const { return FnPortaIPS; }
  int PortaHTTP() const { return FnPortaHTTP; }
  // The addresses as the loader writes them: IP:host:port, URL:http://host:port/...
  std::string EnderecoIP() const;
  std::string EnderecoIPS() const;
  std::string EnderecoURL() const;

  Estado& EstadoServidor() { return *FEstado; }
  // Connections open right now on each kind, and HTTP sessions that hold objects.
  std::size_t ConexoesIP() const;
  std::size_t ConexoesIPS() const;
  std::size_t ConexoesHTTP() const;
  std::size_t SessoesHTTP() const;
  Historico& Registro() { return FEstado->historico; }

 private:
  struct Http;
  // The HTTP listener (the system folder's part of the server).
  void InicieHttp(std::uint32_t pnIp, std::function<void(const std::string&)> pRegistro);
  void PareHttp();

  std::shared_ptr<Estado> FEstado;
  Escuta FEscuta;
  std::unique_ptr<TServidorSocket> FSocket;
  std::unique_ptr<TServidorSocket> FSocketCripto;
  // Deleted where Http is complete (the system folder's part).
  struct ApagueHttp {
    void operator()(Http* p) const;
  };
  std::unique_ptr<Http, ApagueHttp> FHttp;
  int FnPortaIP = -1;
  int FnPortaIPS = -1;
  int FnPortaHTTP = -1;
  bool FbIniciado = false;
};

// The path of HTTP requests ("URL:http://host:port" + this).
inline constexpr const char* kCaminhoHTTP = "/vqAppServer/appsrv";

}  // namespace vq::appserver
