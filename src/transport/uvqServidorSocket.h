// The serving side over sockets: accepts clients and answers their blocks
// with the serving half of the interpreter, from the class registry. Each
// client gets its own thread, interpreter and local object table; the
// classes must be creatable through sockets ("Sockets" flag).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "transport/uvqDataBlock.h"
#include "transport/uvqDataBlockInterpreter.h"
#include "transport/uvqSCONNECT.h"

namespace vq {

// One client seen from the server: the connection its interpreter sends
// through. A request of the client that arrives while a reply of its own
// call-back is awaited is served in between.
class TConexaoClienteSocket : public ISendDataBlock {
 public:
  TConexaoClienteSocket(plat::Socket pSocket, bool pbCriptografia, std::string psCheckRegValue,
                        std::int32_t pnTamanhoMaximoBloco = kTamanhoMaximoBlocoPadrao);
  ~TConexaoClienteSocket() override;

  PDataBlock Send(const PDataBlock& pBloco, bool pbWaitForResult) override;
  // Serves blocks until the client closes or the socket is shut down.
  // Returns normally when the client went; other errors propagate.
  void Atenda();
  // Wakes Atenda from another thread (shuts the socket down).
  void Encerre();
  TDataBlockInterpreter& Interpreter() { return *FInterpreter; }
  const TSocketTransport& Transporte() const { return *FTransporte; }

 private:
  std::shared_ptr<TSocketTransport> FTransporte;
  std::unique_ptr<TDataBlockInterpreter> FInterpreter;
};

class TServidorSocket {
 public:
  struct Opcoes {
    std::uint32_t ip = plat::kIPv4Loopback;
    std::uint16_t porta = 0;  // 0: a free port (see Porta)
    bool criptografia = false;
    std::string checkRegValue = "Sockets";
    // Called with a line for each client that comes and goes or fails.
    std::function<void(const std::string&)> registro;
  };

  explicit TServidorSocket(Opcoes pOpcoes);
  ~TServidorSocket();  // Pare
  TServidorSocket(const TServidorSocket&) = delete;
  TServidorSocket& operator=(const TServidorSocket&) = delete;

  // Listens and starts accepting. Throws plat::ErroSocket when it cannot listen.
  void Inicie();
  // Stops accepting, closes every client and waits for their threads.
  void Pare();
  // Largest block payload a client may send (set before Inicie); a larger
  // one is refused with an error reply and the client is closed.
  void SetTamanhoMaximoBloco(std::int32_t pn) { FnTamanhoMaximoBloco = pn; }
  std::uint16_t Porta() const { return FnPorta; }
  // Bytes held right now for blocks the clients are still sending.
  std::size_t BytesEmLeitura();

 private:
  struct Cliente;
  void Aceite();
  void Registre(const std::string& psLinha);

  Opcoes FOpcoes;
  plat::Socket FEscuta;
  std::uint16_t FnPorta = 0;
  std::int32_t FnTamanhoMaximoBloco = kTamanhoMaximoBlocoPadrao;
  std::atomic<bool> FbParar{false};
  std::thread FThreadAceite;
  std::mutex FMutex;
  std::list<std::shared_ptr<Cliente>> FClientes;
};

}  // namespace vq
