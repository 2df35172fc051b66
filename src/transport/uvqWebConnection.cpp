// The HTTP(S) connection to an application server: what both systems share.
#include "transport/uvqWebConnection.h"

#include <cstring>

#include "support/uvqUpdException.h"

namespace vq {

// ---------------------------------------------------------------- reply assembly

void TMontadorBlocoResposta::Acrescente(const void* pDados, std::size_t pnTamanho) {
  // An empty read returns before anything is counted or collected, so a zero-length callback
  // leaves the assembler as it was.
  if (pnTamanho == 0) return;
  // Every byte handed in is counted, header bytes included, so Recebidos reports the raw size of
  // the body read so far.
  FnRecebidos += pnTamanho;
  const auto* bytes = static_cast<const std::uint8_t*>(pDados);
  // Until a block exists, reads pile up in FColeta; once they reach kTamanhoCabecalhoBloco bytes
  // the whole collection is parsed at once, so small reads (3 bytes, then 10) form the block from
  // all 13 together.
  if (!FBloco) {
    FColeta.insert(FColeta.end(), bytes, bytes + pnTamanho);
    if (FColeta.size() >= static_cast<std::size_t>(kTamanhoCabecalhoBloco)) {
      // Memory follows what arrives, and nothing past the cap is kept.
      if (FColeta.size() - kTamanhoCabecalhoBloco > static_cast<std::size_t>(FnTamanhoMaximo))
        throw Excecao("Invalid data packet");
      auto bloco = TDataBlock::Crie();
      // LoadFromBuffer gives back the payload size the header declares; the bytes collected past
      // the header become the payload read so far.
      FnDeclarado = bloco->LoadFromBuffer(FColeta.data(), static_cast<std::int32_t>(FColeta.size()), false);
      // A negative or over-cap declaration rejects the reply before any later read is appended.
      if (FnDeclarado < 0 || FnDeclarado > FnTamanhoMaximo) throw Excecao("Invalid data packet");
      FBloco = std::move(bloco);
      // The collected bytes now live in the block.
      FColeta.clear();
    }
    return;
  }
  // Appended after the payload read so far.
  const std::int32_t antes = FBloco->PayloadSize();
  // With a cap of 100 and 90 payload bytes already held, a read of 11 is rejected and a read of 10
  // accepted.
  if (pnTamanho > static_cast<std::size_t>(FnTamanhoMaximo - antes)) throw Excecao("Invalid data packet");
  // The size grows before the copy, which writes into the space that the new size covers, right
  // after the previous payload.
  FBloco->SetPayloadSize(antes + static_cast<std::int32_t>(pnTamanho));
  std::memcpy(FBloco->Buffer() + kTamanhoCabecalhoBloco + antes, bytes, pnTamanho);
}

PDataBlock TMontadorBlocoResposta::Finalize() {
  if (!FBloco) {
    // Bytes that never completed a header mean a cut-off reply; no bytes at all give nullptr.
    if (!FColeta.empty()) throw Excecao("Invalid data packet");
    return nullptr;
  }
  // A header that declares 100 while only 60 payload bytes arrived is rejected here.
  if (FBloco->PayloadSize() != FnDeclarado) throw Excecao("Invalid data packet");
  return FBloco;
}

// ---------------------------------------------------------------- transport

bool TTransporteWeb::GetConnected() const { return FInetConnect != nullptr; }

PDataBlock TTransporteWeb::Receive(bool, std::int32_t pnContext) {
  // Only the answer to the context asked for is handed out; moving it out means a second Receive
  // for the same context gets nullptr.
  if (!FResposta || FResposta->contexto != pnContext) return nullptr;
  std::unique_ptr<Resposta> resposta = std::move(FResposta);
  // The HTTP status is checked before the body's stored failure, so a server error wins over a bad
  // block.
  if (resposta->status >= 300) {
    throw Excecao(resposta->textoStatus + " (" + std::to_string(resposta->status) + ")");
  }
  if (resposta->falha) std::rethrow_exception(resposta->falha);
  return resposta->montador.Finalize();
}

// ---------------------------------------------------------------- connection

TWebConnection::TWebConnection() : FTransporte(std::make_shared<TTransporteWeb>(*this)) {
  // This connection answers on the caller's thread only, so call-backs are switched off.
  SetSupportCallbacks(false);
  FInterpreter = std::make_unique<TDataBlockInterpreter>(this, "Web");
  // SetURL parses the default URL here, so host, path, port and scheme start filled.
  SetURL(kURLPadrao);
}

TWebConnection::~TWebConnection() {
  try {
    SetConnected(false);
  } catch (...) {
    // A failed disconnect must not escape a destructor.
  }
  // Runs even when the disconnect above threw, so the transport's session, cookies and pending
  // answer are dropped.
  FTransporte->SetConnected(false);
}

TDataBlockInterpreter& TWebConnection::GetInterpreter() {
  if (!FInterpreter) FInterpreter = std::make_unique<TDataBlockInterpreter>(this, "Web");
  return *FInterpreter;
}

void TWebConnection::SetURL(const std::string& psURL) {
  SetConnected(false);
  // The disconnect above happens even when the URL is unchanged.
  if (psURL == FURL) return;
  if (psURL.empty()) {
    FURL.clear();
    FURLHost.clear();
    FURLSite.clear();
    FURLPort = 0;
    FURLScheme = 0;
    return;
  }
  PartesURL partes;
  const bool valida = DividaURL(psURL, partes) && partes.porta >= 0 && partes.porta <= 65535;
  const int codigoEsquema = partes.esquema == "HTTP" ? 3 : partes.esquema == "HTTPS" ? 4 : 0;
  // The fields below are assigned only after this check, so a rejected URL leaves the previous
  // host, path, port and scheme in place.
  if (!valida || codigoEsquema == 0)
    throw Excecao(std::string("URL must be in the form \"") + kURLPadrao + "\"");
  FURLHost = partes.host;
  FURLSite = partes.site;
  FURLPort = static_cast<std::uint16_t>(partes.porta);
  FURLScheme = codigoEsquema;
  FURL = psURL;
}

PTransport TWebConnection::CreateTransport() {
  if (FURLHost.empty()) throw Excecao("URL required");
  // The same transport object serves every connect, so its context counter survives reconnects.
  return FTransporte;
}

void TWebConnection::DoConnect() {
  // A non-zero value sets the connect, send and receive time-outs alike; 0 leaves whatever the
  // process already has.
  if (FnTimeOutInternetMS != 0) {
    DefinaTimeoutsInternetProcesso({FnTimeOutInternetMS, FnTimeOutInternetMS, FnTimeOutInternetMS});
  }
  if (!FObjectBroker) {
    TStreamedConnection::DoConnect();
    return;
  }
  // A broker that keeps naming dead servers must not keep us here forever.
  for (int tentativa = 1;; ++tentativa) {
    // A URL set by the caller is tried first; after a failure it is cleared below, so the next
    // attempt asks the broker again.
    if (FURL.empty()) {
      // A server GUID, when set, takes precedence over the server name.
      const std::string servidor =
          !ServerGUID().empty() ? FObjectBroker->GetComputerForGUID(ServerGUID())
                                : FObjectBroker->GetComputerForProgID(ServerName());
      SetURL(servidor);
    }
    try {
      TStreamedConnection::DoConnect();
      FObjectBroker->SetConnectStatus(FURL, true);
      return;
    } catch (...) {
      FObjectBroker->SetConnectStatus(FURL, false);
      SetURL("");
      // The sixteenth failure rethrows that attempt's own error.
      if (tentativa >= 16) throw;
    }
  }
}

}  // namespace vq
