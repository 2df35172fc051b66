// The serving side over sockets: accepts clients and answers their blocks
// with the serving half of the interpreter, from the class registry. Each
// client has its own interpreter and local object table; the classes must
// be creatable through sockets ("Sockets" flag). Idle clients wait in one
// loop; a small pool of workers serves whole blocks (see TLacoServidor).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "transport/uvqDataBlock.h"
#include "transport/uvqDataBlockInterpreter.h"
#include "transport/uvqLacoServidor.h"
#include "transport/uvqSCONNECT.h"

namespace vq {

// One client seen from the server: the connection its interpreter sends
// through. A request of the client that arrives while a reply of its own
// call-back is awaited is served in between.
class TConexaoClienteSocket : public ISendDataBlock, public IConexaoServida {
 public:
  TConexaoClienteSocket(plat::Socket pSocket, bool pbCriptografia, std::string psCheckRegValue,
                        std::int32_t pnTamanhoMaximoBloco = kTamanhoMaximoBlocoPadrao,
                        int pnTimeoutMs = kTimeoutInativoPadraoS * 1000);
  ~TConexaoClienteSocket() override;

  PDataBlock Send(const PDataBlock& pBloco, bool pbWaitForResult) override;
  const plat::Socket& Socket() const override { return FTransporte->Socket(); }
  // A bad or oversized block is answered with an error reply, then raised.
  Leitura Leia() override;
  bool PedidoIniciado() const override { return FTransporte->BlocoIniciado(); }
  bool Sirva() override;
  // Wakes a worker that waits on this client (shuts the socket down).
  void Encerre() override;
  TDataBlockInterpreter& Interpreter() { return *FInterpreter; }
  const TSocketTransport& Transporte() const { return *FTransporte; }

 private:
  std::shared_ptr<TSocketTransport> FTransporte;
  std::unique_ptr<TDataBlockInterpreter> FInterpreter;
  PDataBlock FPendente;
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
    // Clients at once; one more is closed as soon as it is accepted.
    int limiteConexoes = kLimiteConexoesPadrao;
    // An idle client is closed after this long, and a block must arrive
    // whole within it from its first byte (also the wait for the reply to a
    // call-back).
    int timeoutInativoMs = kTimeoutInativoPadraoS * 1000;
    int trabalhadores = kTrabalhadoresPadrao;
  };

  explicit TServidorSocket(Opcoes pOpcoes);
  ~TServidorSocket();  // Pare
  TServidorSocket(const TServidorSocket&) = delete;
  TServidorSocket& operator=(const TServidorSocket&) = delete;

  // Listens and starts accepting. Throws plat::ErroSocket when it cannot listen.
  void Inicie();
  // Stops accepting, closes every client and waits for the workers.
  void Pare();
  // Largest block payload a client may send (set before Inicie); a larger
  // one is refused with an error reply and the client is closed.
  void SetTamanhoMaximoBloco(std::int32_t pn) { FnTamanhoMaximoBloco = pn; }
  std::uint16_t Porta() const { return FnPorta; }
  // Bytes held right now for blocks the clients are still sending.
  std::size_t BytesEmLeitura();
  // Clients connected right now.
  std::size_t Clientes();

 private:
  Opcoes FOpcoes;
  std::uint16_t FnPorta = 0;
  std::int32_t FnTamanhoMaximoBloco = kTamanhoMaximoBlocoPadrao;
  std::unique_ptr<TLacoServidor> FLaco;
};

}  // namespace vq
