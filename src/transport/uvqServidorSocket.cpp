// The serving side over sockets: one interpreter per client, served by the
// shared serving loop.
#include "transport/uvqServidorSocket.h"

namespace vq {

// ---------------------------------------------------------------- one client

TConexaoClienteSocket::TConexaoClienteSocket(plat::Socket pSocket, bool pbCriptografia, std::string psCheckRegValue,
                                             std::int32_t pnTamanhoMaximoBloco, int pnTimeoutMs)
    : FTransporte(std::make_shared<TSocketTransport>(std::move(pSocket))),
      FInterpreter(std::make_unique<TDataBlockInterpreter>(this, std::move(psCheckRegValue))) {
  FTransporte->SetCriptografia(pbCriptografia);
  FTransporte->SetTamanhoMaximoBloco(pnTamanhoMaximoBloco);
  FTransporte->SetTimeoutServidorTravadoMS(pnTimeoutMs);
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

IConexaoServida::Leitura TConexaoClienteSocket::Leia() {
  try {
    FPendente = FTransporte->RecebaDisponivel();
  } catch (const ESocketConnectionError& e) {
    if (std::string_view(e.what()) != "Invalid data packet") {
      // Closed between blocks: the client went. In the middle of one: an error.
      if (!FTransporte->BlocoIniciado()) throw TFimConexao();
      throw;
    }
    // A bad or oversized block: the client hears why, then is closed, since
    // the rest of what it sends cannot be framed any more.
    auto erro = TDataBlock::Crie();
    erro->SetSignature(ResultSig | asError);
    FInterpreter->WriteVariant(Variante(std::string(e.what())), *erro);
    try {
      FTransporte->Send(erro);
    } catch (const std::exception&) {
      // Already closing: the error below is what counts.
    }
    throw;
  }
  return FPendente ? Leitura::Pronta : Leitura::Incompleta;
}

bool TConexaoClienteSocket::Sirva() {
  PDataBlock bloco = std::move(FPendente);
  if (bloco) FInterpreter->InterpretData(bloco);
  return true;
}

void TConexaoClienteSocket::Encerre() { FTransporte->Encerre(); }

// ---------------------------------------------------------------- server

TServidorSocket::TServidorSocket(Opcoes pOpcoes) : FOpcoes(std::move(pOpcoes)) {}

TServidorSocket::~TServidorSocket() { Pare(); }

void TServidorSocket::Inicie() {
  TLacoServidor::Opcoes o;
  o.limiteConexoes = FOpcoes.limiteConexoes;
  o.timeoutInativoMs = FOpcoes.timeoutInativoMs;
  o.trabalhadores = FOpcoes.trabalhadores;
  o.registro = FOpcoes.registro;
  o.crie = [this](plat::Socket s) -> std::unique_ptr<IConexaoServida> {
    return std::make_unique<TConexaoClienteSocket>(std::move(s), FOpcoes.criptografia, FOpcoes.checkRegValue,
                                                   FnTamanhoMaximoBloco, FOpcoes.timeoutInativoMs);
  };
  FLaco = TLacoServidor::Escute(FOpcoes.ip, FOpcoes.porta, std::move(o));
  FnPorta = FLaco->Porta();
  FLaco->Inicie();
}

std::size_t TServidorSocket::BytesEmLeitura() {
  if (!FLaco) return 0;
  std::size_t total = 0;
  FLaco->ParaCada([&total](IConexaoServida& c) {
    total += static_cast<TConexaoClienteSocket&>(c).Transporte().BytesReservados();
  });
  return total;
}

std::size_t TServidorSocket::Clientes() { return FLaco ? FLaco->Conexoes() : 0; }

void TServidorSocket::Pare() {
  if (FLaco) FLaco->Pare();
  FLaco.reset();
}

}  // namespace vq
