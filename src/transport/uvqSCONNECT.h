// The socket connection to an application server: the transport abstraction
// (send a block, receive a block), the plain TCP transport that frames data
// blocks, the streamed connection that owns a transport and an interpreter
// (optionally through a transport thread for call-backs), and TSocketConnection.
//
// Writing another transport: derive from ITransport (TSocketTransport for a
// socket that changes the bytes of each block, overriding CifreBloco and
// DecifreBloco), and a connection from TStreamedConnection overriding
// CreateTransport (and GetInterpreter for another creatable-class check).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "support/uvqUpdException.h"
#include "transport/uvqAutomacao.h"
#include "transport/uvqDataBlock.h"
#include "transport/uvqDataBlockInterpreter.h"
#include "transport/uvqFilaSegura.h"
#include "transport/uvqVariante.h"

namespace vq {

inline constexpr int kPortaPadraoSocket = 211;
// How long a socket receive waits for the peer before it fails.
inline constexpr int kTimeoutServidorTravadoPadraoMS = 60000;
// The largest block a peer may send; a larger one is refused before any
// memory is taken for it.
inline constexpr std::int32_t kTamanhoMaximoBlocoPadrao = 64 * 1024 * 1024;

// A non-positive time-out means the default: no setting waits forever.
inline int TimeoutServidorTravadoEfetivoMS(int pnTimeoutMS) {
  return pnTimeoutMS > 0 ? pnTimeoutMS : kTimeoutServidorTravadoPadraoMS;
}

// Errors of the transport: empty address, reads that fail or come short,
// a peer that does not answer in time.
class ESocketConnectionError : public Excecao {
 public:
  using Excecao::Excecao;
  std::string NomeClasse() const override { return "ESocketConnectionError"; }
};

// Errors of the socket itself: refused, unreachable, name not resolved.
class ESocketError : public Excecao {
 public:
  ESocketError(const std::string& psMensagem, int pnCodigo) : Excecao(psMensagem), FnCodigo(pnCodigo) {}
  int Codigo() const { return FnCodigo; }
  std::string NomeClasse() const override { return "ESocketError"; }

 private:
  int FnCodigo;
};

// ---------------------------------------------------------------- transports

// A transport carries whole blocks. Send returns a context that the
// matching Receive gets back (the socket transport uses none).
class ITransport {
 public:
  virtual ~ITransport() = default;
  // What becomes readable when a block waits (nullptr when the transport has none).
  virtual const plat::Socket* GetWaitEvent() = 0;
  virtual bool GetConnected() const = 0;
  virtual void SetConnected(bool pbConectado) = 0;
  // With pbWaitForInput waits for a block; otherwise returns nothing at
  // once when none is pending.
  virtual PDataBlock Receive(bool pbWaitForInput, std::int32_t pnContext) = 0;
  virtual std::int32_t Send(const PDataBlock& pBloco) = 0;
};
using PTransport = std::shared_ptr<ITransport>;

// Host and port of an address text: "host" or "host:port"; the text after
// the first ":" must be a whole decimal integer, else the port is 211.
struct EnderecoSocket {
  std::string host;
  int porta = kPortaPadraoSocket;
};
EnderecoSocket DividaEnderecoSocket(std::string_view psEndereco);
// The dotted-address rule: with a "." appended, only digits and dots and
// exactly four non-empty groups, each below 256. pIp gets the address.
bool EhEnderecoPontuado(std::string_view psHost, std::uint32_t* pIp = nullptr);

// Frames data blocks onto a blocking TCP socket.
class TSocketTransport : public ITransport {
 public:
  TSocketTransport() = default;
  // A transport over a socket that is already connected (serving side).
  explicit TSocketTransport(plat::Socket pSocket);
  ~TSocketTransport() override;

  const std::string& Address() const { return FAddress; }
  void SetAddress(std::string psAddress);  // splits it like TSocketConnection
  const std::string& Host() const { return FsInternalAddress; }
  int Port() const { return FnInternalPort; }
  const std::string& InterceptGUID() const { return FInterceptGUID; }
  void SetInterceptGUID(std::string ps) { FInterceptGUID = std::move(ps); }
  bool Criptografia() const { return FbCriptografia; }
  void SetCriptografia(bool pb) { FbCriptografia = pb; }
  // Longest wait for a whole block: a reply counted from the call, a block
  // of the peer's own from its first bytes (<= 0: the default).
  int TimeoutServidorTravadoMS() const { return FnTimeoutServidorTravadoMS; }
  void SetTimeoutServidorTravadoMS(int pn) { FnTimeoutServidorTravadoMS = pn; }
  // Largest payload accepted; a header declaring more is a bad block.
  std::int32_t TamanhoMaximoBloco() const { return FnTamanhoMaximoBloco; }
  void SetTamanhoMaximoBloco(std::int32_t pn) { FnTamanhoMaximoBloco = pn; }
  // Bytes held for the block being read right now (0 between blocks); may
  // be read from any thread.
  std::size_t BytesReservados() const { return FnBytesReservados; }
  // Connect time-out (<= 0: the system's own).
  int TimeoutConexaoMS() const { return FnTimeoutConexaoMS; }
  void SetTimeoutConexaoMS(int pn) { FnTimeoutConexaoMS = pn; }

  const plat::Socket* GetWaitEvent() override;
  bool GetConnected() const override { return FSocket.Aberto(); }
  void SetConnected(bool pbConectado) override;
  PDataBlock Receive(bool pbWaitForInput, std::int32_t pnContext) override;
  std::int32_t Send(const PDataBlock& pBloco) override;
  // Serving side, never waiting: reads what the socket holds now towards the
  // next block and returns it (deciphered) once its last byte is here, else
  // nullptr. Raises what Receive raises: a bad signature or size, and
  // "Error reading from socket" when the peer closed.
  PDataBlock RecebaDisponivel();
  // True while part of a block has arrived through RecebaDisponivel.
  bool BlocoIniciado() const { return FnParcialCabecalho > 0; }

  const plat::Socket& Socket() const { return FSocket; }
  // Shuts the socket down from another thread, waking a reader (serving side).
  void Encerre() { FSocket.Encerre(); }

 protected:
  // Called on each whole block right before it is sent and right after its
  // payload arrived. With Criptografia they encipher/decipher the block in
  // place (header and first 4 payload bytes stay clear); otherwise nothing.
  virtual void CifreBloco(IDataBlock& pBloco);
  virtual void DecifreBloco(IDataBlock& pBloco);

 private:
  std::optional<std::size_t> Receba(void* pDestino, std::size_t pnTamanho, int pnEsperaMs);
  // Reads what the time left until pnPrazo (a steady-clock time) allows.
  std::optional<std::size_t> RecebaAtePrazo(void* pDestino, std::size_t pnTamanho, std::int64_t pnPrazo);
  [[noreturn]] void FalheSemResposta() const;

  std::string FAddress;
  std::string FsInternalAddress;
  int FnInternalPort = kPortaPadraoSocket;
  std::string FInterceptGUID;
  bool FbCriptografia = false;
  int FnTimeoutServidorTravadoMS = kTimeoutServidorTravadoPadraoMS;
  std::int32_t FnTamanhoMaximoBloco = kTamanhoMaximoBlocoPadrao;
  std::atomic<std::size_t> FnBytesReservados{0};
  int FnTimeoutConexaoMS = 0;
  plat::Socket FSocket;
  // The block RecebaDisponivel is putting together.
  std::uint8_t FCabecalhoParcial[kTamanhoCabecalhoBloco] = {};
  std::size_t FnParcialCabecalho = 0;
  std::shared_ptr<TDataBlock> FBlocoParcial;
  std::int32_t FnParcialTamanho = 0;
  std::int32_t FnParcialRecebido = 0;
};

// ---------------------------------------------------------------- transport thread

// Message codes between a connection and its transport thread.
inline constexpr unsigned kMsgAcordeThread = 0x0400;      // connection -> thread: see the stop request
inline constexpr unsigned kMsgEnvieBloco = 0x0401;        // connection -> thread: send (wParam 1: reply awaited)
inline constexpr unsigned kMsgBlocoRecebido = 0x0402;     // thread -> connection: a block arrived
inline constexpr unsigned kMsgExcecaoThread = 0x0403;     // thread -> connection: the thread failed
inline constexpr unsigned kMsgBlocoEnviado = 0x0404;      // thread -> connection: sent, no reply awaited
inline constexpr unsigned kMsgTroqueTransporte = 0x0405;  // anyone -> thread: replace the transport
inline constexpr unsigned kMsgThreadTerminou = 0x0406;    // thread -> connection: its end notification

struct MensagemTransporte {
  unsigned codigo = 0;
  std::intptr_t wParam = 0;
  PDataBlock bloco;
  std::exception_ptr excecao;
  PTransport transporte;
};
using FilaMensagens = FilaSegura<MensagemTransporte>;

// The thread that does all socket reads and writes of a connection with
// call-backs. It posts what arrives to the connection's queue ("window").
// A binary semaphore made of a mutex and a condition: GCC 12's
// std::binary_semaphore can lose a release where the system has no futex
// (Windows), and the thread that waits for it would wait forever.
class TSemaforoBinario {
 public:
  void release() {
    {
      std::lock_guard<std::mutex> trava(FMutex);
      FbLiberado = true;
    }
    FCondicao.notify_one();
  }
  void acquire() {
    std::unique_lock<std::mutex> trava(FMutex);
    FCondicao.wait(trava, [this] { return FbLiberado; });
    FbLiberado = false;
  }

 private:
  std::mutex FMutex;
  std::condition_variable FCondicao;
  bool FbLiberado = false;
};

class TTransportThread : public std::enable_shared_from_this<TTransportThread> {
 public:
  TTransportThread(std::shared_ptr<FilaMensagens> pJanela, PTransport pTransporte);
  ~TTransportThread();
  TTransportThread(const TTransportThread&) = delete;
  TTransportThread& operator=(const TTransportThread&) = delete;

  // Starts the thread; Semaphore() is released once its queue exists.
  void Inicie();
  TSemaforoBinario& Semaphore() { return FSemaphore; }
  void Poste(MensagemTransporte pMensagem) { FFila.Ponha(std::move(pMensagem)); }
  void Terminate() { FbTerminar = true; }
  bool TemTransporte() const;
  // Stops the end notification from reaching the connection.
  void RemovaNotificacaoFim() { FbNotificarFim = false; }
  // Waits up to pnTimeoutMs for the thread to end: true when it did.
  bool EspereFim(int pnTimeoutMs);
  // Lets go of the system thread: joined when it ended, else left to end
  // on its own (it keeps this object alive until then).
  void Solte();

 private:
  void Execute();
  void PosteJanela(MensagemTransporte pMensagem);

  std::shared_ptr<FilaMensagens> FJanela;
  FilaMensagens FFila{true};
  TSemaforoBinario FSemaphore;
  mutable std::mutex FMutex;
  std::condition_variable FFimCondicao;
  bool FbTerminou = false;
  PTransport FTransport;
  std::atomic<bool> FbTerminar{false};
  std::atomic<bool> FbNotificarFim{true};
  std::thread FThread;
};

// ---------------------------------------------------------------- connections

// The dispatch-connection component: server identity, the connected state
// with its connect and disconnect hooks, and the application-server object.
// Derived classes disconnect in their own destructor.
class TConexaoDespacho {
 public:
  virtual ~TConexaoDespacho() = default;

  const std::string& Name() const { return FsName; }
  void SetName(std::string ps) { FsName = std::move(ps); }
  const std::string& ServerName() const { return FsServerName; }
  void SetServerName(std::string ps) { FsServerName = std::move(ps); }
  // In braces; empty when none.
  const std::string& ServerGUID() const { return FsServerGUID; }
  void SetServerGUID(std::string ps) { FsServerGUID = std::move(ps); }

  bool Connected() const { return FbConnected; }
  // true runs the connect hook, false the disconnect hook (only on a change).
  void SetConnected(bool pbConectado);
  // The server object made at connect time (empty when disconnected).
  const Variante& AppServer() const { return FAppServer; }
  // The peer's list of application servers (array of strings or null).
  virtual Variante GetServerList();

 protected:
  virtual void DoConnect() = 0;
  virtual void DoDisconnect();  // drops the application-server value
  void DefinaAppServer(Variante pValor) { FAppServer = std::move(pValor); }

 private:
  std::string FsName;
  std::string FsServerName;
  std::string FsServerGUID;
  Variante FAppServer;
  bool FbConnected = false;
};

// A connection that carries blocks through a transport and turns late-bound
// calls into blocks through its interpreter.
class TStreamedConnection : public TConexaoDespacho, public ISendDataBlock {
 public:
  TStreamedConnection();
  ~TStreamedConnection() override;

  // Call-backs on: a transport thread reads and writes, and requests of the
  // peer that arrive while a reply is awaited are served on this thread.
  bool SupportCallbacks() const { return FSupportCallbacks; }
  void SetSupportCallbacks(bool pb);
  // A data interceptor's identity, kept and handed to the transport.
  std::string InterceptGUID() const { return FInterceptGUID; }
  void SetInterceptGUID(const std::string& ps);
  const std::string& InterceptName() const { return FInterceptName; }
  void SetInterceptName(const std::string& ps);

  PDataBlock Send(const PDataBlock& pBloco, bool pbWaitForResult) override;
  Variante GetServerList() override;
  // Names of the registered data-interceptor classes, or null when none.
  Variante GetInterceptorList();
  virtual TDataBlockInterpreter& GetInterpreter();

  // Handles what the transport thread left for this connection: blocks that
  // arrived (served by the interpreter), its failures (raised here), its end.
  void ProcesseMensagens();
  // Why the transport was closed by a failed exchange; empty when it was not.
  const std::string& FalhaTransporte() const { return FsFalhaTransporte; }

 protected:
  virtual void StartTransport();
  virtual void StopTransport();
  virtual PTransport CreateTransport() { return nullptr; }
  // Raises the exception on the calling thread.
  virtual void HandleThreadException(std::exception_ptr pExcecao);
  void DoConnect() override;
  void DoDisconnect() override;
  // The thread ended on its own: forget it and disconnect.
  void TransportTerminated();
  // A failed exchange leaves the stream out of step (a late reply would be
  // read as the next call's): disconnect, so that later calls fail clearly.
  void FecheAposFalha(const std::string& psMotivo);

  std::unique_ptr<TDataBlockInterpreter> FInterpreter;

 private:
  void TrateMensagem(MensagemTransporte& pMensagem);
  void AssegureJanela();
  // The next message with one of the codes; the others wait in FPendentes.
  MensagemTransporte EspereJanela(std::initializer_list<unsigned> pCodigos);

  std::shared_ptr<FilaMensagens> FHandle;
  std::deque<MensagemTransporte> FPendentes;
  std::shared_ptr<TTransportThread> FTransport;
  PTransport FTransIntf;
  bool FSupportCallbacks = true;
  std::string FInterceptGUID;
  std::string FInterceptName;
  std::string FsFalhaTransporte;
};

// Picks the host of a server; no caller in this system sets one.
class IObjectBroker {
 public:
  virtual ~IObjectBroker() = default;
  virtual std::string GetComputerForGUID(const std::string& psGuid) = 0;
  virtual std::string GetComputerForProgID(const std::string& psProgID) = 0;
  virtual int GetPortForComputer(const std::string& psComputador) = 0;
  virtual void SetConnectStatus(const std::string& psComputador, bool pbSucesso) = 0;
};

class TSocketConnection : public TStreamedConnection {
 public:
  TSocketConnection();
  ~TSocketConnection() override;

  // "host" or "host:port" (port 211 by default). Does not disconnect.
  const std::string& Address() const { return FAddress; }
  void SetAddress(std::string psAddress);
  const std::string& Host() const { return FsInternalAddress; }
  int Port() const { return FnInternalPort; }
  bool Criptografia() const { return FbCriptografia; }
  void SetCriptografia(bool pb) { FbCriptografia = pb; }
  int TimeoutServidorTravadoMS() const { return FnTimeoutServidorTravadoMS; }
  void SetTimeoutServidorTravadoMS(int pn) { FnTimeoutServidorTravadoMS = pn; }
  std::int32_t TamanhoMaximoBloco() const { return FnTamanhoMaximoBloco; }
  void SetTamanhoMaximoBloco(std::int32_t pn) { FnTamanhoMaximoBloco = pn; }
  int TimeoutConexaoMS() const { return FnTimeoutConexaoMS; }
  void SetTimeoutConexaoMS(int pn) { FnTimeoutConexaoMS = pn; }
  IObjectBroker* ObjectBroker() const { return FObjectBroker; }
  void SetObjectBroker(IObjectBroker* po) { FObjectBroker = po; }

 protected:
  void DoConnect() override;
  PTransport CreateTransport() override;

 private:
  std::string FAddress;
  std::string FsInternalAddress;
  int FnInternalPort = kPortaPadraoSocket;
  bool FbCriptografia = false;
  int FnTimeoutServidorTravadoMS = kTimeoutServidorTravadoPadraoMS;
  std::int32_t FnTamanhoMaximoBloco = kTamanhoMaximoBlocoPadrao;
  int FnTimeoutConexaoMS = 0;
  IObjectBroker* FObjectBroker = nullptr;
};

}  // namespace vq
