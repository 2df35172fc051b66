// The socket transport, the transport thread and the streamed and socket connections.
#include "transport/uvqSCONNECT.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "support/uvqUpdTexto.h"
#include "transport/uvqCryptoSocket.h"

namespace vq {

namespace {

// First growth step of a payload buffer. Later steps double what arrived,
// so memory follows the bytes received, never the size a peer declares.
constexpr std::int32_t kPassoLeituraInicial = 16 * 1024;

// Called when a read returns zero bytes, which means the peer closed the stream, so a half-read
// block cannot be completed.
[[noreturn]] void ErroLeitura() { throw ESocketConnectionError("Error reading from socket"); }

// Turns a platform socket error into ESocketError and keeps its message and system code for the
// caller.
[[noreturn]] void ErroDoSocket(const plat::ErroSocket& e) { throw ESocketError(e.what(), e.Codigo()); }

// Gives the message of a stored exception for FsFalhaTransporte: what() for a std::exception,
// "unknown error" for anything else, and an empty string for a null pointer.
std::string TextoDaExcecao(const std::exception_ptr& pExcecao) {
  try {
    if (pExcecao) std::rethrow_exception(pExcecao);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
  return {};
}

// Checks the braced form only: 38 characters, hyphens at 9, 14, 19 and 24, and hex digits in every
// other position between the braces, in either case.
bool EhGuid(std::string_view s) {
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
  if (s.size() != 38 || s.front() != '{' || s.back() != '}') return false;
  for (std::size_t i = 1; i < 37; ++i) {
    const bool hifen = i == 9 || i == 14 || i == 19 || i == 24;
    if (hifen ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- addresses

EnderecoSocket DividaEnderecoSocket(std::string_view psEndereco) {
  // Splits at the first ':' only. "srv" keeps port 211 and "srv:8080" gives 8080. When the text
  // after ':' does not parse, the port also stays 211 while the host is still taken.
  EnderecoSocket e;
  const std::size_t p = psEndereco.find(':');
  if (p == std::string_view::npos) {
    e.host = std::string(psEndereco);
    return e;
  }
  e.host = std::string(psEndereco.substr(0, p));
  int porta = 0;
  // porta is written only through TextoParaInt32, and e.porta changes only when it reports
  // success.
  if (TextoParaInt32(psEndereco.substr(p + 1), porta)) e.porta = porta;
  return e;
}

bool EhEnderecoPontuado(std::string_view psHost, std::uint32_t* pIp) {
  // The appended "." lets the last group end through the same branch as the others, so there is no
  // separate step after the loop.
  const std::string s = std::string(psHost) + ".";
  int grupos = 0;
  std::uint32_t ip = 0;
  std::uint32_t valor = 0;
  bool vazio = true;
  for (const char c : s) {
    if (c == '.') {
      // Two dots in a row, or a leading dot, leave a group with no digits. "1..2.3" is refused
      // here.
      if (vazio) return false;
      // Each completed group is shifted in from the right. A fifth group would push the first one
      // out, but the count check below still refuses it.
      ip = (ip << 8) | valor;
      ++grupos;
      valor = 0;
      vazio = true;
    } else if (c >= '0' && c <= '9') {
      // Leading zeros are fine: the group is read as a decimal number.
      valor = valor * 10 + static_cast<std::uint32_t>(c - '0');
      if (valor >= 256) return false;
      vazio = false;
    } else {
      return false;
    }
  }
  // "1.2.3" ends with three groups and is refused, even though each of its groups is valid.
  if (grupos != 4) return false;
  // The output is written only on success, so a caller's value stays as it was when the text is
  // not dotted.
  if (pIp != nullptr) *pIp = ip;
  return true;
}

// ---------------------------------------------------------------- TSocketTransport

TSocketTransport::TSocketTransport(plat::Socket pSocket) : FSocket(std::move(pSocket)) {}

TSocketTransport::~TSocketTransport() = default;

// Only stores the full text and its parts. An open socket keeps its peer until the next connect.
void TSocketTransport::SetAddress(std::string psAddress) {
  const EnderecoSocket e = DividaEnderecoSocket(psAddress);
  FAddress = std::move(psAddress);
  FsInternalAddress = e.host;
  FnInternalPort = e.porta;
}

const plat::Socket* TSocketTransport::GetWaitEvent() { return FSocket.Aberto() ? &FSocket : nullptr; }

// Does nothing when the state already matches. Disconnecting only closes the socket. Connecting
// checks the address and the port range before any network call.
void TSocketTransport::SetConnected(bool pbConectado) {
  if (pbConectado == GetConnected()) return;
  if (!pbConectado) {
    FSocket.Feche();
    return;
  }
  if (FAddress.empty()) throw ESocketConnectionError("No address specified");
  if (FnInternalPort < 0 || FnInternalPort > 65535)
    throw ESocketError("Invalid port: " + std::to_string(FnInternalPort), 0);
  try {
    std::uint32_t ip = 0;
    // A dotted address is used directly, and only other host names go through name resolution.
    if (!EhEnderecoPontuado(FsInternalAddress, &ip)) ip = plat::ResolvaIPv4(FsInternalAddress);
    FSocket = plat::ConecteTCP(ip, static_cast<std::uint16_t>(FnInternalPort), FnTimeoutConexaoMS);
  } catch (const plat::ErroSocket& e) {
    // Resolve and connect failures leave as ESocketError with the system code, not as
    // ESocketConnectionError.
    ErroDoSocket(e);
  }
}

void TSocketTransport::CifreBloco(IDataBlock& pBloco) {
  // Ciphers the block in place over its payload length plus 8 bytes, before its bytes are taken
  // for sending.
  if (FbCriptografia) CifreBlocoDados(pBloco.Buffer(), static_cast<std::size_t>(pBloco.PayloadSize()) + 8);
}

void TSocketTransport::DecifreBloco(IDataBlock& pBloco) {
  if (FbCriptografia) DecifreBlocoDados(pBloco.Buffer(), static_cast<std::size_t>(pBloco.PayloadSize()) + 8);
}

// The block is ciphered in place before AsStream is read, so the caller's block holds the ciphered
// bytes afterwards. The returned context is always 0.
std::int32_t TSocketTransport::Send(const PDataBlock& pBloco) {
  CifreBloco(*pBloco);
  const std::span<const std::uint8_t> bytes = pBloco->AsStream();
  try {
    FSocket.EnvieTudo(bytes.data(), bytes.size());
  } catch (const plat::ErroSocket& e) {
    ErroDoSocket(e);
  }
  return 0;
}

// Platform read errors are raised as ESocketConnectionError, so read failures and short reads
// reach callers as one class of error.
std::optional<std::size_t> TSocketTransport::Receba(void* pDestino, std::size_t pnTamanho, int pnEsperaMs) {
  try {
    return FSocket.RecebaAte(pDestino, pnTamanho, pnEsperaMs);
  } catch (const plat::ErroSocket& e) {
    throw ESocketConnectionError(e.what());
  }
}

// Example: with a deadline at 1000 and a clock at 1200, resta is -200 and the read is made with a
// wait of 0.
std::optional<std::size_t> TSocketTransport::RecebaAtePrazo(void* pDestino, std::size_t pnTamanho,
                                                            std::int64_t pnPrazo) {
  // Past the deadline the read still takes what is already here, but does not wait.
  const std::int64_t resta = pnPrazo - plat::RelogioMs();
  return Receba(pDestino, pnTamanho, resta > 0 ? static_cast<int>(resta) : 0);
}

// Reports the effective time-out, so a setting of 0 reads as "60000 ms".
void TSocketTransport::FalheSemResposta() const {
  throw ESocketConnectionError("No reply from the server within " +
                               std::to_string(TimeoutServidorTravadoEfetivoMS(FnTimeoutServidorTravadoMS)) + " ms");
}

PDataBlock TSocketTransport::Receive(bool pbWaitForInput, std::int32_t /*pnContext*/) {
  // The time-out bounds the whole block, not each read: a peer that drips
  // a byte now and then cannot hold the caller longer. An awaited reply
  // counts from now; a block the peer sends on its own from its first bytes.
  const std::int64_t espera = TimeoutServidorTravadoEfetivoMS(FnTimeoutServidorTravadoMS);
  std::int64_t prazo = plat::RelogioMs() + espera;
  // Signature and size are taken with as few reads as the bytes allow; the
  // signature is checked as soon as its 4 bytes are here. Without a reply
  // awaited, a block is taken only when its first bytes are already here.
  std::uint8_t cabecalho[kTamanhoCabecalhoBloco];
  // When no reply is awaited, the wait is 0, so an idle socket returns nullptr at once.
  std::optional<std::size_t> n = pbWaitForInput ? RecebaAtePrazo(cabecalho, sizeof cabecalho, prazo)
                                                : Receba(cabecalho, sizeof cabecalho, 0);
  if (!n) {
    if (pbWaitForInput) FalheSemResposta();
    return nullptr;
  }
  // A zero-byte read means the peer closed, even on the first read.
  if (*n == 0) ErroLeitura();
  if (!pbWaitForInput) prazo = plat::RelogioMs() + espera;
  std::size_t lidos = *n;
  std::int32_t assinatura = 0;
  bool verificada = false;
  for (;;) {
    // This runs at most once per block, on the first pass where at least 4 header bytes are
    // present.
    if (!verificada && lidos >= 4) {
      std::memcpy(&assinatura, cabecalho, 4);
      VerifiqueAssinatura(assinatura);
      verificada = true;
    }
    if (lidos == sizeof cabecalho) break;
    n = RecebaAtePrazo(cabecalho + lidos, sizeof cabecalho - lidos, prazo);
    if (!n) FalheSemResposta();
    if (*n == 0) ErroLeitura();
    lidos += *n;
  }
  std::int32_t tamanho = 0;
  std::memcpy(&tamanho, cabecalho + 4, 4);
  // The size is checked before any memory is taken. A negative value, or one above
  // TamanhoMaximoBloco, ends the read of the block.
  if (tamanho < 0 || tamanho > FnTamanhoMaximoBloco) throw ESocketConnectionError("Invalid data packet");

  auto bloco = std::make_shared<TDataBlock>();
  bloco->SetSignature(assinatura);
  // A peer that declares much and sends little costs what it sent: the
  // buffer is grown only when full, by at most what already arrived.
  struct Reserva {
    std::atomic<std::size_t>& n;
    ~Reserva() { n = 0; }
  } reserva{FnBytesReservados};
  std::int32_t recebido = 0;
  while (recebido < tamanho) {
    // The buffer grows only once it is full. Example with size 100000: the payload goes to 16384,
    // then 32768, then 65536, then 65536+min(34464,65536)=100000.
    if (recebido == bloco->PayloadSize()) {
      const std::int32_t resta = tamanho - recebido;
      const std::int32_t novo = recebido + std::min(resta, std::max(kPassoLeituraInicial, recebido));
      // The reserve counts the header bytes too, because the payload is written after them in the
      // same buffer.
      bloco->Reserve(static_cast<std::size_t>(novo) + kTamanhoCabecalhoBloco);
      bloco->SetPayloadSize(novo);
      // Published through an atomic so that BytesReservados can be read from another thread while
      // the read is under way.
      FnBytesReservados = bloco->Capacidade();
    }
    const std::optional<std::size_t> lido =
        RecebaAtePrazo(bloco->Buffer() + kTamanhoCabecalhoBloco + recebido,
                       static_cast<std::size_t>(bloco->PayloadSize() - recebido), prazo);
    if (!lido) FalheSemResposta();
    if (*lido == 0) ErroLeitura();
    // The cast cannot overflow, because a read never asks for more than PayloadSize minus
    // recebido, and that fits an int32.
    recebido += static_cast<std::int32_t>(*lido);
  }
  // Deciphering waits for the last payload byte, so a block that is only partly received is never
  // deciphered.
  DecifreBloco(*bloco);
  return bloco;
}

// Keeps its progress in the FParcial members between calls. Each call reads only what is already
// there and returns nullptr when the socket has nothing more, so the next call continues where
// this one stopped.
PDataBlock TSocketTransport::RecebaDisponivel() {
  for (;;) {
    if (FnParcialCabecalho < sizeof FCabecalhoParcial) {
      const std::optional<std::size_t> n =
          Receba(FCabecalhoParcial + FnParcialCabecalho, sizeof FCabecalhoParcial - FnParcialCabecalho, 0);
      if (!n) return nullptr;
      if (*n == 0) ErroLeitura();
      const std::size_t antes = FnParcialCabecalho;
      FnParcialCabecalho += *n;
      std::int32_t assinatura = 0;
      std::memcpy(&assinatura, FCabecalhoParcial, 4);
      // The signature is checked as soon as its 4 bytes are here.
      if (antes < 4 && FnParcialCabecalho >= 4) VerifiqueAssinatura(assinatura);
      if (FnParcialCabecalho < sizeof FCabecalhoParcial) continue;
      std::int32_t tamanho = 0;
      std::memcpy(&tamanho, FCabecalhoParcial + 4, 4);
      if (tamanho < 0 || tamanho > FnTamanhoMaximoBloco) throw ESocketConnectionError("Invalid data packet");
      // The block object is created only after the whole header has arrived and its size has
      // passed the check.
      FBlocoParcial = std::make_shared<TDataBlock>();
      FBlocoParcial->SetSignature(assinatura);
      FnParcialTamanho = tamanho;
      FnParcialRecebido = 0;
    }
    // With a declared size of 0 this branch is skipped, and the block is completed on the same
    // pass.
    if (FnParcialRecebido < FnParcialTamanho) {
      // Grown as in Receive: by at most what already arrived.
      if (FnParcialRecebido == FBlocoParcial->PayloadSize()) {
        const std::int32_t resta = FnParcialTamanho - FnParcialRecebido;
        const std::int32_t novo = FnParcialRecebido + std::min(resta, std::max(kPassoLeituraInicial, FnParcialRecebido));
        FBlocoParcial->Reserve(static_cast<std::size_t>(novo) + kTamanhoCabecalhoBloco);
        FBlocoParcial->SetPayloadSize(novo);
        FnBytesReservados = FBlocoParcial->Capacidade();
      }
      const std::optional<std::size_t> n =
          Receba(FBlocoParcial->Buffer() + kTamanhoCabecalhoBloco + FnParcialRecebido,
                 static_cast<std::size_t>(FBlocoParcial->PayloadSize() - FnParcialRecebido), 0);
      if (!n) return nullptr;
      if (*n == 0) ErroLeitura();
      FnParcialRecebido += static_cast<std::int32_t>(*n);
      continue;
    }
    // All partial state is cleared before deciphering, so even if DecifreBloco throws, the next
    // call starts a new header.
    std::shared_ptr<TDataBlock> bloco = std::move(FBlocoParcial);
    FBlocoParcial.reset();
    FnParcialCabecalho = 0;
    FnParcialTamanho = 0;
    FnParcialRecebido = 0;
    FnBytesReservados = 0;
    DecifreBloco(*bloco);
    return bloco;
  }
}

// ---------------------------------------------------------------- TTransportThread

TTransportThread::TTransportThread(std::shared_ptr<FilaMensagens> pJanela, PTransport pTransporte)
    : FJanela(std::move(pJanela)), FTransport(std::move(pTransporte)) {}

// The thread's lambda holds a shared_ptr, so the last reference can be dropped on the thread
// itself. Joining there would make the thread wait for itself, so it detaches instead.
TTransportThread::~TTransportThread() {
  if (FThread.joinable()) {
    if (FThread.get_id() == std::this_thread::get_id())
      FThread.detach();
    else
      FThread.join();
  }
}

void TTransportThread::Inicie() {
  // Uses shared_from_this, so the object must already be owned by a shared_ptr. The captured
  // pointer keeps it alive until Execute returns.
  FThread = std::thread([self = shared_from_this()] { self->Execute(); });
}

bool TTransportThread::TemTransporte() const {
  std::lock_guard<std::mutex> trava(FMutex);
  return FTransport != nullptr;
}

bool TTransportThread::EspereFim(int pnTimeoutMs) {
  std::unique_lock<std::mutex> trava(FMutex);
  // The predicate covers an end that happened before the wait and any spurious wake-up. The result
  // is true only if FbTerminou was set in time.
  return FFimCondicao.wait_for(trava, std::chrono::milliseconds(pnTimeoutMs), [this] { return FbTerminou; });
}

// After either branch FThread is no longer joinable, so the destructor has nothing left to do.
void TTransportThread::Solte() {
  if (!FThread.joinable()) return;
  bool terminou;
  {
    std::lock_guard<std::mutex> trava(FMutex);
    terminou = FbTerminou;
  }
  // A thread that is still running, or the calling thread itself, is detached rather than joined,
  // so the caller never blocks here.
  if (terminou && FThread.get_id() != std::this_thread::get_id())
    FThread.join();
  else
    FThread.detach();
}

void TTransportThread::PosteJanela(MensagemTransporte pMensagem) { FJanela->Ponha(std::move(pMensagem)); }

void TTransportThread::Execute() {
  // Released before the connect attempt, so StartTransport's acquire returns as soon as the thread
  // runs, not when the socket is connected.
  FSemaphore.release();
  PTransport transporte;
  {
    std::lock_guard<std::mutex> trava(FMutex);
    // Works on a local copy. FTransport is changed only under FMutex, which TemTransporte reads.
    transporte = FTransport;
  }
  const plat::Socket* evento = nullptr;
  bool iniciou = false;
  try {
    if (transporte) {
      transporte->SetConnected(true);
      evento = transporte->GetWaitEvent();
      iniciou = true;
    }
  } catch (...) {
    // A failed connect is posted to the connection, and iniciou stays false, so the loop below is
    // skipped.
    PosteJanela(MensagemTransporte{kMsgExcecaoThread, 0, nullptr, std::current_exception(), nullptr});
  }

  // The loop ends on a stop request, when the transport has been replaced by null, or when the
  // transport is no longer connected, including after the close in the catch below.
  while (iniciou && !FbTerminar && transporte && transporte->GetConnected()) {
    try {
      // The wait has no time limit. kMsgAcordeThread exists only to set the queue's signal, so
      // that a stop request is seen here.
      const int pronto = plat::EspereSocketOuSinal(evento, FFila.Sinal(), -1);
      if (pronto & plat::kProntoSocket) {
        // Receive with false returns nullptr when nothing has arrived yet, so a wake-up with no
        // data posts nothing.
        PDataBlock bloco = transporte->Receive(false, 0);
        if (bloco) PosteJanela(MensagemTransporte{kMsgBlocoRecebido, 0, std::move(bloco), nullptr, nullptr});
      }
      if (pronto & plat::kProntoSinal) {
        // The queue is drained until it is empty or a stop is requested, so messages already
        // queued are handled in order after one signal.
        while (!FbTerminar) {
          std::optional<MensagemTransporte> m = FFila.Tire();
          if (!m) break;
          if (m->codigo == kMsgEnvieBloco) {
            const std::int32_t contexto = transporte->Send(m->bloco);
            if (m->wParam == 1) {
              // The reply is read on this thread, in step with the send, and is posted like any
              // other block that arrives.
              PDataBlock resposta = transporte->Receive(true, contexto);
              PosteJanela(MensagemTransporte{kMsgBlocoRecebido, 0, std::move(resposta), nullptr, nullptr});
            } else {
              PosteJanela(MensagemTransporte{kMsgBlocoEnviado, 0, nullptr, nullptr, nullptr});
            }
          } else if (m->codigo == kMsgTroqueTransporte) {
            // The swap is made under FMutex so TemTransporte sees it. The wait event is taken
            // again from the new transport, or set to null with no transport.
            std::lock_guard<std::mutex> trava(FMutex);
            FTransport = m->transporte;
            transporte = m->transporte;
            evento = transporte ? transporte->GetWaitEvent() : nullptr;
          }
        }
      }
    } catch (...) {
      // After any failed exchange (time-out, short read, bad block) the
      // stream is out of step: close it, which also ends this loop.
      if (transporte) {
        try {
          transporte->SetConnected(false);
        } catch (...) {
          // Closing cannot fail in a way that matters more than the failure posted below.
        }
      }
      PosteJanela(MensagemTransporte{kMsgExcecaoThread, 0, nullptr, std::current_exception(), nullptr});
    }
  }

  // The transport is closed on every exit path, and errors from closing it are dropped.
  if (transporte) {
    try {
      transporte->SetConnected(false);
    } catch (...) {
    }
  }
  {
    // FTransport is cleared and FbTerminou is set together under the lock. After this,
    // TemTransporte is false and EspereFim returns true.
    std::lock_guard<std::mutex> trava(FMutex);
    FTransport.reset();
    FbTerminou = true;
  }
  FFimCondicao.notify_all();
  // Posted last, and only while the connection has not turned it off. StopTransport turns it off,
  // so a deliberate stop leaves no end message behind.
  if (FbNotificarFim) PosteJanela(MensagemTransporte{kMsgThreadTerminou, 0, nullptr, nullptr, nullptr});
}

// ---------------------------------------------------------------- TConexaoDespacho

void TConexaoDespacho::SetConnected(bool pbConectado) {
  // The flag is set only after DoConnect returns, so a connect that throws leaves the component
  // disconnected.
  if (pbConectado == FbConnected) return;
  if (pbConectado) {
    DoConnect();
    FbConnected = true;
  } else {
    // The flag is cleared before the hook runs, so calls made from inside DoDisconnect, and a hook
    // that throws, still leave the state disconnected.
    FbConnected = false;
    DoDisconnect();
  }
}

Variante TConexaoDespacho::GetServerList() { return Variante::Nulo(); }

void TConexaoDespacho::DoDisconnect() { FAppServer = Variante(); }

// ---------------------------------------------------------------- TStreamedConnection

TStreamedConnection::TStreamedConnection() = default;

// The exceptions of StopTransport are dropped here, and the server object and interpreter are then
// released.
TStreamedConnection::~TStreamedConnection() {
  try {
    TStreamedConnection::StopTransport();
  } catch (...) {
  }
  DefinaAppServer(Variante());
  FInterpreter.reset();
}

// A connected component disconnects before the setting changes, because the setting decides
// between a thread and a direct transport at the next connect.
void TStreamedConnection::SetSupportCallbacks(bool pb) {
  if (Connected()) SetConnected(false);
  FSupportCallbacks = pb;
}

void TStreamedConnection::SetInterceptGUID(const std::string& ps) {
  if (Connected()) SetConnected(false);
  if (ps.empty()) {
    FInterceptGUID.clear();
    return;
  }
  // Text that is not in braced GUID form is refused with EOleSysError, and the stored value stays
  // as it was.
  if (!EhGuid(ps)) throw EOleSysError("Invalid class string", static_cast<HRESULT>(0x800401F3u));
  // Stored in upper case, so comparing it with a registered class id does not depend on the case
  // of the input.
  FInterceptGUID = MaiusculasAscii(ps);
  // An all-zero identifier reads back as empty.
  if (FInterceptGUID == "{00000000-0000-0000-0000-000000000000}") FInterceptGUID.clear();
  // The name follows only when a class is registered under this id. Otherwise the earlier name
  // stays.
  if (const auto classe = ClassePorId(FInterceptGUID)) FInterceptName = classe->nome;
}

// Setting the same name returns early without disconnecting. An unregistered name leaves the GUID
// empty.
void TStreamedConnection::SetInterceptName(const std::string& ps) {
  if (ps == FInterceptName) return;
  if (Connected()) SetConnected(false);
  const auto classe = ClassePorNome(ps);
  FInterceptGUID = classe ? MaiusculasAscii(classe->clsid) : std::string();
  FInterceptName = ps;
}

TDataBlockInterpreter& TStreamedConnection::GetInterpreter() {
  // Created on first use and then kept for the life of the connection.
  if (!FInterpreter) FInterpreter = std::make_unique<TDataBlockInterpreter>(this, "Sockets");
  return *FInterpreter;
}

void TStreamedConnection::AssegureJanela() {
  if (!FHandle) FHandle = std::make_shared<FilaMensagens>();
}

void TStreamedConnection::DoConnect() {
  // ServerGUID takes precedence over ServerName whenever it is set.
  const std::string nome = !ServerGUID().empty() ? ServerGUID() : ServerName();
  if (nome.empty())
    throw Excecao("Cannot connect, " + Name() + " must contain a valid ServerName or ServerGUID");
  // The reason from an earlier failure is cleared, so Send reports only failures of this
  // connection.
  FsFalhaTransporte.clear();
  try {
    StartTransport();
    DefinaAppServer(GetInterpreter().CallCreateObject(nome));
  } catch (...) {
    // On any failure the transport is stopped before rethrowing, so no thread or socket outlives a
    // failed connect.
    StopTransport();
    throw;
  }
}

void TStreamedConnection::DoDisconnect() {
  TConexaoDespacho::DoDisconnect();
  StopTransport();
}

// With call-backs, a null transport returns quietly and leaves FTransport empty, so Send then
// returns nullptr. Without call-backs the socket connects on this thread, and its errors reach the
// caller.
void TStreamedConnection::StartTransport() {
  PTransport transporte = CreateTransport();
  if (FSupportCallbacks) {
    if (!transporte) return;
    AssegureJanela();
    // What an earlier thread left (its end, a late block) is stale for this one.
    FPendentes.clear();
    while (FHandle->Tire()) {
    }
    FTransport = std::make_shared<TTransportThread>(FHandle, std::move(transporte));
    FTransport->Inicie();
    // Waits only until Execute has started, not until its connect is done. A connect failure
    // arrives later as kMsgExcecaoThread.
    FTransport->Semaphore().acquire();
  } else {
    FTransIntf = std::move(transporte);
    if (FTransIntf) FTransIntf->SetConnected(true);
  }
}

void TStreamedConnection::StopTransport() {
  if (FTransport) {
    // Moved out first, so that StopTransport reached again during the stop finds no thread.
    std::shared_ptr<TTransportThread> thread = std::move(FTransport);
    thread->RemovaNotificacaoFim();
    thread->Terminate();
    thread->Poste(MensagemTransporte{kMsgAcordeThread, 0, nullptr, nullptr, nullptr});
    // Waits, for up to 180000 ms, only while the thread still holds a transport. A thread that has
    // already cleared it needs no wait.
    if (thread->TemTransporte()) thread->EspereFim(180000);
    thread->Solte();
  } else if (FTransIntf) {
    PTransport transporte = std::move(FTransIntf);
    // The member is cleared before closing, so a close that throws still leaves the connection
    // without a transport.
    transporte->SetConnected(false);
  }
}

// Runs on the end message. The thread is let go first, so the disconnect that follows finds no
// thread to stop.
void TStreamedConnection::TransportTerminated() {
  if (FTransport) {
    FTransport->Solte();
    FTransport.reset();
  }
  SetConnected(false);
}

void TStreamedConnection::FecheAposFalha(const std::string& psMotivo) {
  // The reason is stored before the transport stops, so a later Send can report it.
  FsFalhaTransporte = psMotivo;
  // The transport goes first: releasing the server object below must not
  // put anything more on the stream (while connecting, the state is not set yet).
  StopTransport();
  if (Connected()) SetConnected(false);
}

// A null pointer raises nothing and returns.
void TStreamedConnection::HandleThreadException(std::exception_ptr pExcecao) {
  if (pExcecao) std::rethrow_exception(pExcecao);
}

// Earlier messages that were set aside are searched first, in order. Messages that do not match
// are appended to FPendentes, keeping their order for ProcesseMensagens.
MensagemTransporte TStreamedConnection::EspereJanela(std::initializer_list<unsigned> pCodigos) {
  auto procurado = [&](unsigned c) { return std::find(pCodigos.begin(), pCodigos.end(), c) != pCodigos.end(); };
  for (auto it = FPendentes.begin(); it != FPendentes.end(); ++it) {
    if (procurado(it->codigo)) {
      MensagemTransporte m = std::move(*it);
      FPendentes.erase(it);
      return m;
    }
  }
  for (;;) {
    std::optional<MensagemTransporte> m = FHandle->Espere(-1);
    if (procurado(m->codigo)) return std::move(*m);
    FPendentes.push_back(std::move(*m));
  }
}

PDataBlock TStreamedConnection::Send(const PDataBlock& pBloco, bool pbWaitForResult) {
  // Which member counts as the transport depends on FSupportCallbacks.
  const bool semTransporte = FSupportCallbacks ? !FTransport : !FTransIntf;
  if (semTransporte) {
    // A call after a failed exchange must not pass for a call that was never sent.
    if (pbWaitForResult && !FsFalhaTransporte.empty())
      throw ESocketConnectionError("The connection was closed after an earlier error: " + FsFalhaTransporte);
    return nullptr;
  }
  PDataBlock resposta;
  if (FSupportCallbacks) {
    FTransport->Poste(MensagemTransporte{kMsgEnvieBloco, pbWaitForResult ? 1 : 0, pBloco, nullptr, nullptr});
    if (pbWaitForResult) {
      for (;;) {
        MensagemTransporte m = EspereJanela({kMsgBlocoRecebido, kMsgExcecaoThread, kMsgThreadTerminou});
        if (m.codigo == kMsgBlocoRecebido) {
          // A block whose signature carries every ResultSig bit is the reply, and any other block
          // is a request from the peer.
          if ((m.bloco->Signature() & ResultSig) == ResultSig) {
            resposta = std::move(m.bloco);
            break;
          }
          // A call-back of the peer in the middle of our call.
          GetInterpreter().InterpretData(m.bloco);
        } else if (m.codigo == kMsgExcecaoThread) {
          // The thread closed its transport; the connection follows.
          FecheAposFalha(TextoDaExcecao(m.excecao));
          // Every message of this kind that the thread posts carries an exception, so this
          // rethrows and leaves the loop.
          HandleThreadException(m.excecao);
        } else {
          // The thread ended: no reply can come any more.
          FPendentes.push_back(std::move(m));
          throw Excecao("Expected return value not received");
        }
      }
    } else {
      MensagemTransporte m = EspereJanela({kMsgBlocoEnviado, kMsgExcecaoThread, kMsgThreadTerminou});
      if (m.codigo == kMsgExcecaoThread) {
        FecheAposFalha(TextoDaExcecao(m.excecao));
        HandleThreadException(m.excecao);
      }
      // The end message goes back to FPendentes, so the disconnect happens on the next
      // ProcesseMensagens.
      if (m.codigo == kMsgThreadTerminou) FPendentes.push_back(std::move(m));
    }
  } else {
    try {
      const std::int32_t contexto = FTransIntf->Send(pBloco);
      // When no reply is awaited, Receive returns only a block that is already waiting, or
      // nullptr.
      resposta = FTransIntf->Receive(pbWaitForResult, contexto);
    } catch (...) {
      // Any failure of a direct exchange disconnects before the exception goes on to the caller.
      FecheAposFalha(TextoDaExcecao(std::current_exception()));
      throw;
    }
  }
  // Replies that carry the error signature go through the interpreter before they are returned.
  if (resposta && (resposta->Signature() & asMask) == asError) GetInterpreter().InterpretData(resposta);
  return resposta;
}

// Codes not listed here, such as a leftover kMsgBlocoEnviado, are dropped.
void TStreamedConnection::TrateMensagem(MensagemTransporte& pMensagem) {
  switch (pMensagem.codigo) {
    case kMsgBlocoRecebido: GetInterpreter().InterpretData(pMensagem.bloco); break;
    case kMsgExcecaoThread: HandleThreadException(pMensagem.excecao); break;
    case kMsgThreadTerminou: TransportTerminated(); break;
    default: break;
  }
}

// Messages set aside by EspereJanela are handled before newer ones in the queue, so arrival order
// is kept. Without a queue only FPendentes is handled.
void TStreamedConnection::ProcesseMensagens() {
  while (!FPendentes.empty()) {
    MensagemTransporte m = std::move(FPendentes.front());
    FPendentes.pop_front();
    TrateMensagem(m);
  }
  if (!FHandle) return;
  while (std::optional<MensagemTransporte> m = FHandle->Tire()) TrateMensagem(*m);
}

// When not connected, it opens a transport only for this query and stops it on both success and
// failure.
Variante TStreamedConnection::GetServerList() {
  if (Connected()) return GetInterpreter().SendGetServerList();
  StartTransport();
  Variante lista;
  try {
    lista = GetInterpreter().SendGetServerList();
  } catch (...) {
    StopTransport();
    throw;
  }
  StopTransport();
  return lista;
}

// Lists only registered classes that are marked as interceptors and have a non-empty name.
Variante TStreamedConnection::GetInterceptorList() {
  std::vector<std::string> nomes;
  for (const ClasseRegistrada& c : ClassesRegistradas())
    if (c.interceptador && !c.nome.empty()) nomes.push_back(c.nome);
  if (nomes.empty()) return Variante::Nulo();
  return Variante(MatrizVariante::Textos(nomes));
}

// ---------------------------------------------------------------- TSocketConnection

TSocketConnection::TSocketConnection() { SetName("SocketConnection"); }

// Disconnects here, as TConexaoDespacho requires, so DoDisconnect runs while this object's members
// still exist.
TSocketConnection::~TSocketConnection() {
  try {
    SetConnected(false);
  } catch (...) {
    // A peer that vanished cannot make closing fail.
  }
}

// Only the stored address changes. The live transport keeps its own copy until the next connect.
void TSocketConnection::SetAddress(std::string psAddress) {
  const EnderecoSocket e = DividaEnderecoSocket(psAddress);
  FAddress = std::move(psAddress);
  FsInternalAddress = e.host;
  FnInternalPort = e.porta;
}

// Without a broker, this is the plain streamed connect. With a broker, each failed attempt is
// reported to it and the address is cleared, so the next pass asks the broker for a host again.
void TSocketConnection::DoConnect() {
  if (FObjectBroker == nullptr) {
    TStreamedConnection::DoConnect();
    return;
  }
  for (;;) {
    std::string host = FsInternalAddress;
    if (host.empty())
      host = !ServerGUID().empty() ? FObjectBroker->GetComputerForGUID(ServerGUID())
                                   : FObjectBroker->GetComputerForProgID(ServerName());
    const int porta = FObjectBroker->GetPortForComputer(host);
    // A broker port of 0 or below leaves only the host, which means port 211.
    SetAddress(porta > 0 ? host + ":" + std::to_string(porta) : host);
    try {
      TStreamedConnection::DoConnect();
      FObjectBroker->SetConnectStatus(host, true);
      return;
    } catch (...) {
      FObjectBroker->SetConnectStatus(host, false);
      FAddress.clear();
      FsInternalAddress.clear();
      FnInternalPort = kPortaPadraoSocket;
    }
  }
}

// Each connect builds a new transport and copies the current settings onto it, so later changes to
// these settings apply from the next connect.
PTransport TSocketConnection::CreateTransport() {
  if (FAddress.empty()) throw ESocketConnectionError("No address specified");
  auto t = std::make_shared<TSocketTransport>();
  t->SetAddress(FAddress);
  t->SetInterceptGUID(InterceptGUID());
  t->SetCriptografia(FbCriptografia);
  t->SetTimeoutServidorTravadoMS(FnTimeoutServidorTravadoMS);
  t->SetTamanhoMaximoBloco(FnTamanhoMaximoBloco);
  t->SetTimeoutConexaoMS(FnTimeoutConexaoMS);
  return t;
}

}  // namespace vq
