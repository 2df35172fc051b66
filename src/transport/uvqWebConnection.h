// The HTTP(S) connection to an application server: each request block is the
// body of one POST to the server's URL and the reply block is the body of the
// answer. Runs on the caller's thread (no call-backs). Built on the system's
// transfer library (libcurl on Linux, WinINet on Windows).
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/uvqUpdUtil.h"  // the process-wide Internet time-outs
#include "transport/uvqDataBlock.h"
#include "transport/uvqSCONNECT.h"

namespace vq {

// Certificates trusted as extra authorities by this process's TLS connections,
// beside the system's trust store (which is never changed).
//
// Adds the certificate file (DER or PEM) when it exists; a file that holds no
// certificate is ignored, as the system store would ignore it. Errors reading
// an existing file propagate (plat::ErroArquivo).
void InstaleCertificadoRaiz(const std::string& psArquivo);
// Forgets every certificate added (tests).
void EsquecaCertificadosInstalados();
// Adds the installed certificates to a TLS context (an OpenSSL SSL_CTX*);
// the HTTPS clients of the process call it from their TLS set-up. Linux
// build only: on Windows the transport checks the server's chain itself.
void AdicioneCertificadosInstalados(void* pSslCtx);

// Turns the reads of a reply body into a block: the first 8 or more bytes
// form the block (its header declares the size), later reads are appended.
class TMontadorBlocoResposta {
 public:
  // Raises "Invalid data packet" as soon as a header declares, or the body
  // brings, more payload than the cap.
  void Acrescente(const void* pDados, std::size_t pnTamanho);
  // Raises "Invalid data packet" for 1 to 7 bytes or a block whose payload
  // differs from its declared size; nullptr when nothing arrived.
  PDataBlock Finalize();
  std::size_t Recebidos() const { return FnRecebidos; }
  void SetTamanhoMaximo(std::int32_t pn) { FnTamanhoMaximo = pn; }

 private:
  std::vector<std::uint8_t> FColeta;
  PDataBlock FBloco;
  std::int32_t FnDeclarado = 0;
  std::size_t FnRecebidos = 0;
  std::int32_t FnTamanhoMaximo = kTamanhoMaximoBlocoPadrao;
};

// The wait for an answer when no time-out is set.
inline constexpr int kTimeoutInternetPadraoMS = 60000;

class TWebConnection;

// The transport side of a TWebConnection: one POST per request block. The
// connection hands it out as its transport; it reads the connection's settings.
class TTransporteWeb : public ITransport {
 public:
  explicit TTransporteWeb(TWebConnection& poConexao);
  ~TTransporteWeb() override;

  const plat::Socket* GetWaitEvent() override { return nullptr; }
  // True while the library handle exists.
  bool GetConnected() const override;
  void SetConnected(bool pbConectado) override;
  // Sends the block as the POST body; the context names the answer.
  std::int32_t Send(const PDataBlock& pBloco) override;
  // Status >= 300 raises "%s (%d)" (status text, code); then the block.
  PDataBlock Receive(bool pbWaitForInput, std::int32_t pnContext) override;

 public:
  // The answer to the last Send; each system's library adds what its transfer
  // needs.
  struct Resposta {
    virtual ~Resposta() = default;
    std::int32_t contexto = 0;
    long status = 0;
    std::string textoStatus;
    TMontadorBlocoResposta montador;
    std::exception_ptr falha;  // raised while the body arrived; kept until Receive
  };

 private:
  struct Sessao;

  TWebConnection& FoConexao;
  std::unique_ptr<Sessao> FInetConnect;
  std::unique_ptr<Resposta> FResposta;
  std::int32_t FnUltimoContexto = 0;
  // Cookies the server set on this connection (its session), by name.
  std::map<std::string, std::string> FCookies;
};

class TWebConnection : public TStreamedConnection {
 public:
  static constexpr const char* kURLPadrao = "http://server.example.com/scripts/appsrv.dll";
  static constexpr const char* kAgentePadrao = "vqRemoteData";

  TWebConnection();
  ~TWebConnection() override;

  const std::string& URL() const { return FURL; }
  // Disconnects first. An empty text clears host, path, port and scheme; a
  // scheme other than http or https raises "URL must be in the form «default»".
  void SetURL(const std::string& psURL);
  const std::string& URLHost() const { return FURLHost; }
  const std::string& URLSite() const { return FURLSite; }
  std::uint16_t URLPort() const { return FURLPort; }
  int URLScheme() const { return FURLScheme; }  // 3 http, 4 https, 0 none

  const std::string& Agent() const { return FAgent; }
  void SetAgent(std::string ps) { FAgent = std::move(ps); }
  const std::string& UserName() const { return FUserName; }
  void SetUserName(std::string ps) { FUserName = std::move(ps); }
  const std::string& Password() const { return FPassword; }
  void SetPassword(std::string ps) { FPassword = std::move(ps); }
  const std::string& Proxy() const { return FProxy; }
  void SetProxy(std::string ps) { FProxy = std::move(ps); }
  const std::string& ProxyByPass() const { return FProxyByPass; }
  void SetProxyByPass(std::string ps) { FProxyByPass = std::move(ps); }
  // Connect, send and receive time-out set process-wide at connect; 0 leaves them.
  int TimeOutInternetMS() const { return FnTimeOutInternetMS; }
  void SetTimeOutInternetMS(int pn) { FnTimeOutInternetMS = pn; }
  IObjectBroker* ObjectBroker() const { return FObjectBroker; }
  void SetObjectBroker(IObjectBroker* po) { FObjectBroker = po; }
  // Largest reply payload accepted; a larger one is a bad block.
  std::int32_t TamanhoMaximoBloco() const { return FnTamanhoMaximoBloco; }
  void SetTamanhoMaximoBloco(std::int32_t pn) { FnTamanhoMaximoBloco = pn; }

  TDataBlockInterpreter& GetInterpreter() override;
  TTransporteWeb& Transporte() { return *FTransporte; }

 protected:
  void DoConnect() override;
  PTransport CreateTransport() override;

 private:
  // An http(s) URL split by the system's library; false when it is none.
  struct PartesURL {
    std::string esquema;  // upper case
    std::string host;
    std::string site;  // the path, "/" at least, and "?query"
    int porta = 0;     // the scheme's default when the URL names none
  };
  static bool DividaURL(const std::string& psURL, PartesURL& pPartes);

  std::string FAgent = kAgentePadrao;
  std::string FUserName;
  std::string FPassword;
  std::string FURL;
  std::string FURLHost;
  std::string FURLSite;
  std::uint16_t FURLPort = 0;
  int FURLScheme = 0;
  std::string FProxy;
  std::string FProxyByPass;
  int FnTimeOutInternetMS = 60000;
  std::int32_t FnTamanhoMaximoBloco = kTamanhoMaximoBlocoPadrao;
  IObjectBroker* FObjectBroker = nullptr;
  std::shared_ptr<TTransporteWeb> FTransporte;
};

}  // namespace vq
