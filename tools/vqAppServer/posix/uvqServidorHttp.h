// HTTP for the reference server on the shared serving loop: the loop reads
// each request whole (headers and a Content-Length body) without a thread,
// then a worker hands it to the HTTP library's request handling. Slow
// clients therefore hold no worker, and the connection limit and idle
// time-out apply as on the sockets.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "transport/uvqLacoServidor.h"

namespace vq::appserver {

class TServidorHttp {
 public:
  struct Opcoes {
    std::uint32_t ip = plat::kIPv4Loopback;
    std::uint16_t porta = 0;  // 0: a free port (see Porta)
    int limiteConexoes = kLimiteConexoesPadrao;
    int timeoutInativoMs = kTimeoutInativoPadraoS * 1000;
    int trabalhadores = kTrabalhadoresPadrao;
    // Largest body the loop gathers before the library sees the request;
    // a larger one is left to the library's own limit.
    std::size_t tamanhoMaximoCorpo = 64 * 1024 * 1024;
    std::function<void(const std::string&)> registro;
    std::function<void()> periodico;
  };

  // The library's server: routes and handlers are set on it before Inicie.
  class Biblioteca : public httplib::Server {
   public:
    // One request from the stream; false when it could not be read.
    bool Processe(httplib::Stream& pStream, bool& pbFechada);
  };

  explicit TServidorHttp(Opcoes pOpcoes);
  ~TServidorHttp();  // Pare
  TServidorHttp(const TServidorHttp&) = delete;
  TServidorHttp& operator=(const TServidorHttp&) = delete;

  Biblioteca& Servidor() { return FServidor; }
  // Listens and starts serving. Throws plat::ErroSocket when it cannot listen.
  void Inicie();
  void Pare();
  std::uint16_t Porta() const { return FnPorta; }
  std::size_t Conexoes() { return FLaco ? FLaco->Conexoes() : 0; }

 private:
  Opcoes FOpcoes;
  Biblioteca FServidor;
  std::uint16_t FnPorta = 0;
  std::unique_ptr<TLacoServidor> FLaco;
};

}  // namespace vq::appserver
