// HTTP(S) downloads of update locations, and the certificate trust of this
// process's TLS connections.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "support/uvqUpdException.h"

namespace vq {

class TvqArquivoDownload;

// Fetches the URL into the destination file. True when the server answered
// 200; raises an exception for every failure. The destination is replaced
// only by a complete body: a failed download leaves it as it was.
bool BaixeArquivoHTTP(const std::string& psURL, const std::string& psDestino,
                      const std::string& psUsuario, const std::string& psSenha,
                      const std::string& psProxyHost, int pnProxyPort);

// Empty, "convidado", "anonymous" or "guest" (trimmed, letter case ignored).
bool EhUsuarioConvidado(std::string_view psUsuario);

// A status other than 200. Message: "Erro de HTTP: <status>, Acesso negado a
// <url>" for 401, "Erro de HTTP: <status> no download de <url>" otherwise.
class EvqErroHTTP : public Excecao {
 public:
  EvqErroHTTP(int pnStatus, const std::string& psMensagem) : Excecao(psMensagem), FnStatus(pnStatus) {}
  int Status() const { return FnStatus; }
  std::string NomeClasse() const override { return "EvqErroHTTP"; }

 private:
  int FnStatus;
};

// The request did not get a response: name resolution, connection, time-out,
// TLS handshake or certificate, a body cut short.
class EvqFalhaHTTP : public Excecao {
 public:
  explicit EvqFalhaHTTP(const std::string& psMensagem, bool pbNegociacaoTLS = false)
      : Excecao(psMensagem), FbNegociacaoTLS(pbNegociacaoTLS) {}
  std::string NomeClasse() const override { return "EvqFalhaHTTP"; }
  // The TLS handshake failed: the one failure another protocol set may mend.
  bool NegociacaoTLS() const { return FbNegociacaoTLS; }

 private:
  bool FbNegociacaoTLS;
};

// An HTTPS download was redirected to plain HTTP; it is never followed.
class EvqRedirecionamentoRecusado : public Excecao {
 public:
  using Excecao::Excecao;
  std::string NomeClasse() const override { return "EvqRedirecionamentoRecusado"; }
};

// The extra certificate authority file could not be used.
class EvqCertificadoInvalido : public Excecao {
 public:
  using Excecao::Excecao;
  std::string NomeClasse() const override { return "EvqCertificadoInvalido"; }
};

// Allowed secure protocol versions, as a set of these bits. The empty set
// leaves the choice to the system's TLS library.
enum TProtocoloSeguro : unsigned {
  psSSL2 = 1u << 0,
  psSSL3 = 1u << 1,
  psTLS10 = 1u << 2,
  psTLS11 = 1u << 3,
  psTLS12 = 1u << 4,
};
using TProtocolosSeguros = unsigned;

// Serves the client's authentication: supplies User and Password when the
// server asks for credentials.
class THTTPHandler {
 public:
  bool bCancelaTransf = false;
  bool bTransferindoDados = false;
  double fBytesATransferir = 0;
  double dTempoAux = 0;
  double fVelocidadeMedia = 0;
  std::string User;
  std::string Password;
  void OnAuth(std::string& psUsuario, std::string& psSenha, bool& pbAbortar, bool& pbPersistir) const;
};

// An HTTP client on the system's transfer library: GET into a download file, with the settings
// the download needs. Certificates are always verified (system store plus the
// extra certificate authority, see DefinaArquivoCAExtra).
class TvqClienteHTTP {
 public:
  TvqClienteHTTP();
  ~TvqClienteHTTP();
  TvqClienteHTTP(const TvqClienteHTTP&) = delete;
  TvqClienteHTTP& operator=(const TvqClienteHTTP&) = delete;

  std::string ProxyHost;  // used only with a port
  int ProxyPort = 0;
  int TimeoutConexaoMS = 60000;
  // A response silent for this long fails (0: no limit).
  int TimeoutSilencioMS = 60000;
  // Credentials come from its OnAuth, sent only when the server asks.
  const THTTPHandler* Autenticacao = nullptr;
  // Honoured by the Linux build; on Windows the system chooses the versions.
  TProtocolosSeguros ProtocolosPermitidos = 0;

  // Sends the GET and writes the body of a 200 response into pSaida; the
  // status. Raises EvqFalhaHTTP when no response came, EvqGravacaoArquivo when
  // the body could not be written.
  int Get(const std::string& psURL, TvqArquivoDownload& pSaida);

  struct Sessao;

 private:
  std::unique_ptr<Sessao> FoSessao;
};

// Sends the GET with the allowed protocols {TLS 1.0, 1.1, 1.2}; after a
// failed TLS handshake narrows them ({1.0, 1.1}, {1.0}, the system's
// choice) and sends again; the last failure, and at once any other failure
// (a time-out, a refused connection, a body cut short), goes on to the
// caller. The output is emptied before each try.
int FacaGetHTTP(TvqClienteHTTP& pCliente, const std::string& psURL, TvqArquivoDownload& pSaida);

// The extra certificate authority trusted by this process's TLS connections
// beside the system's store (the certificate file beside the program). DER or
// PEM. An empty path removes it. Raises EvqCertificadoInvalido when the file
// cannot be read or holds no certificate; the setting then stays as it was.
void DefinaArquivoCAExtra(std::string_view psCaminho);
std::string ArquivoCAExtra();
// The certificate file's bytes as PEM (DER is encoded); raises
// EvqCertificadoInvalido naming the path when they hold no certificate.
std::string CertificadoPEM(const std::string& psBytes, std::string_view psCaminho);

// The URL with a password in it replaced by "***", for messages and logs.
std::string URLSemSenha(const std::string& psURL);
// The message of EvqRedirecionamentoRecusado (psPara may be empty: unknown).
std::string TextoRedirecionamentoRecusado(const std::string& psURL, const std::string& psPara);

}  // namespace vq
