// The serving side over sockets: one thread and one interpreter per client.
#include "transport/uvqServidorSocket.h"

namespace vq {

// ---------------------------------------------------------------- one client

TConexaoClienteSocket::TConexaoClienteSocket(plat::Socket pSocket, bool pbCriptografia, std::string psCheckRegValue,
                                             std::int32_t pnTamanhoMaximoBloco)
    : FTransporte(std::make_shared<TSocketTransport>(std::move(pSocket))),
      FInterpreter(std::make_unique<TDataBlockInterpreter>(this, std::move(psCheckRegValue))) {
  FTransporte->SetCriptografia(pbCriptografia);
  FTransporte->SetTamanhoMaximoBloco(pnTamanhoMaximoBloco);
}

TConexaoClienteSocket::~TConexaoClienteSocket() {
  // Objects still in the table may call out while they go; the transport
  // must outlive the interpreter.
  FInterpreter.reset();
}

PDataBlock TConexaoClienteSocket::Send(const PDataBlock& pBloco, bool pbWaitForResult) {
  const std::int32_t contexto = FTransporte->Send(pBloco);
  // Without a reply awaited nothing is read: the client's next request must
  // reach the serving loop, not this call.
  if (!pbWaitForResult) return nullptr;
  for (;;) {
    PDataBlock bloco = FTransporte->Receive(true, contexto);
    if ((bloco->Signature() & ResultSig) == ResultSig) {
      if ((bloco->Signature() & asMask) == asError) FInterpreter->InterpretData(bloco);
      return bloco;
    }
    // The client calls us while we wait for its answer.
    FInterpreter->InterpretData(bloco);
  }
}

void TConexaoClienteSocket::Atenda() {
  for (;;) {
    PDataBlock bloco;
    try {
      // An idle client may wait as long as it likes; a block once started
      // must arrive within the transport's time-out.
      if (!FTransporte->Socket().EspereLeitura(-1)) continue;
      bloco = FTransporte->Receive(false, 0);
    } catch (const ESocketConnectionError& e) {
      if (std::string_view(e.what()) != "Invalid data packet") return;  // the client closed, or the socket was shut down
      // A bad or oversized block: the client hears why, then is closed, since
      // the rest of what it sends cannot be framed any more.
      auto erro = TDataBlock::Crie();
      erro->SetSignature(ResultSig | asError);
      FInterpreter->WriteVariant(Variante(std::string(e.what())), *erro);
      try {
        FTransporte->Send(erro);
      } catch (const std::exception&) {
      }
      throw;
    } catch (const plat::ErroSocket&) {
      return;
    }
    if (bloco) FInterpreter->InterpretData(bloco);
  }
}

void TConexaoClienteSocket::Encerre() { FTransporte->Encerre(); }

// ---------------------------------------------------------------- server

struct TServidorSocket::Cliente {
  std::unique_ptr<TConexaoClienteSocket> conexao;
  std::thread thread;
  std::atomic<bool> terminou{false};
};

TServidorSocket::TServidorSocket(Opcoes pOpcoes) : FOpcoes(std::move(pOpcoes)) {}

TServidorSocket::~TServidorSocket() { Pare(); }

void TServidorSocket::Registre(const std::string& psLinha) {
  if (FOpcoes.registro) FOpcoes.registro(psLinha);
}

void TServidorSocket::Inicie() {
  FEscuta = plat::EscuteTCP(FOpcoes.ip, FOpcoes.porta);
  FnPorta = FEscuta.PortaLocal();
  FbParar = false;
  FThreadAceite = std::thread([this] { Aceite(); });
}

void TServidorSocket::Aceite() {
  while (!FbParar) {
    plat::Socket s;
    try {
      // Short waits, so that Pare is seen soon.
      s = FEscuta.Aceite(100);
    } catch (const plat::ErroSocket& e) {
      Registre(std::string("accept: ") + e.what());
      plat::Durma(100);
      continue;
    }
    std::lock_guard<std::mutex> trava(FMutex);
    // Clients that ended are joined here, so their threads never pile up.
    for (auto it = FClientes.begin(); it != FClientes.end();) {
      if ((*it)->terminou) {
        (*it)->thread.join();
        it = FClientes.erase(it);
      } else {
        ++it;
      }
    }
    if (!s.Aberto() || FbParar) continue;
    auto cliente = std::make_shared<Cliente>();
    cliente->conexao =
        std::make_unique<TConexaoClienteSocket>(std::move(s), FOpcoes.criptografia, FOpcoes.checkRegValue,
                                               FnTamanhoMaximoBloco);
    Cliente* c = cliente.get();
    // Logged here, in the order of arrival: by the time a client gets its first
    // answer, every connection accepted before it (a probe, say) is in the log.
    Registre("cliente conectado");
    cliente->thread = std::thread([this, c] {
      try {
        c->conexao->Atenda();
        Registre("cliente desconectado");
      } catch (const std::exception& e) {
        Registre(std::string("cliente encerrado por erro: ") + e.what());
      }
      // The client sees the end now, not when the next client comes.
      c->conexao->Encerre();
      c->terminou = true;
    });
    FClientes.push_back(std::move(cliente));
  }
}

std::size_t TServidorSocket::BytesEmLeitura() {
  std::lock_guard<std::mutex> trava(FMutex);
  std::size_t total = 0;
  for (const auto& c : FClientes) total += c->conexao->Transporte().BytesReservados();
  return total;
}

void TServidorSocket::Pare() {
  FbParar = true;
  if (FThreadAceite.joinable()) FThreadAceite.join();
  std::list<std::shared_ptr<Cliente>> clientes;
  {
    std::lock_guard<std::mutex> trava(FMutex);
    clientes.swap(FClientes);
  }
  for (auto& c : clientes) c->conexao->Encerre();
  for (auto& c : clientes)
    if (c->thread.joinable()) c->thread.join();
  clientes.clear();
  FEscuta.Feche();
}

}  // namespace vq
