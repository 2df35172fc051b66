// One remote connection to a server with fail-over: plain socket ("IP:") only
// inside the internal network, then encrypted socket ("IPS:"), then HTTP ("URL:").
#pragma once

#include <memory>
#include <string>

#include "connection/uvqDispatchConnection.h"
#include "connection/uvqEnderecos.h"
#include "support/uvqUpdException.h"

namespace vq {

// The probe of an address failed.
class ETelnetTestFailed : public Excecao {
 public:
  using Excecao::Excecao;
  std::string NomeClasse() const override { return "ETelnetTestFailed"; }
};

class TvqConexaoGenerica {
 public:
  static constexpr const char* kSemResposta = "Nenhum dos endereços disponíveis respondeu à tentativa de conexão.";

  explicit TvqConexaoGenerica(bool pbLiberarObjConexaoAoDestruir);
  ~TvqConexaoGenerica();
  TvqConexaoGenerica(const TvqConexaoGenerica&) = delete;
  TvqConexaoGenerica& operator=(const TvqConexaoGenerica&) = delete;

  // True when a connection was established; Conexao and TipoConexao describe it.
  // Without an error event a failure is raised as an exception (unless IgnorarErro).
  bool Conectar();

  TvqListaEnderecos& EnderecosServidor() { return FoEnderecosServidor; }
  // The established connection (owned by this object until taken).
  TvqDispatchConnection* Conexao() const { return FoConexao.get(); }
  // Hands the connection over; the caller then owns and frees it.
  std::unique_ptr<TvqDispatchConnection> TomeConexao() { return std::move(FoConexao); }
  // The creator's wish; ownership makes the freeing itself automatic here.
  bool LiberarObjConexaoAoDestruir() const { return FbLiberarObjConexaoAoDestruir; }
  TvqTipoConexao TipoConexao() const { return FeTipoConexao; }

  const std::string& GuidServidor() const { return FsGuidServidor; }
  void GuidServidor(std::string ps) { FsGuidServidor = std::move(ps); }
  void EventoProgresso(TvqEventoProgresso po) { FoEventoProgresso = std::move(po); }
  void EventoDepoisConectado(TvqEventoDepoisConectado po) { FoEventoDepoisConectado = std::move(po); }
  void EventoLog(TvqEventoLogConexao po) { FoEventoLog = std::move(po); }
  void EventoErroConexao(TvqEventoErroConexao po) { FoEventoErroConexao = std::move(po); }
  bool DesignTime() const { return FbDesignTime; }
  void DesignTime(bool pb) { FbDesignTime = pb; }
  const std::string& DescricaoServico() const { return FsDescricaoServico; }
  void DescricaoServico(std::string ps) { FsDescricaoServico = std::move(ps); }
  int TimeoutConexaoMS() const { return FnTimeoutConexaoMS; }
  void TimeoutConexaoMS(int pn) { FnTimeoutConexaoMS = pn; }
  int TimeoutServidorTravadoMS() const { return FnTimeoutServidorTravadoMS; }
  void TimeoutServidorTravadoMS(int pn) { FnTimeoutServidorTravadoMS = pn; }
  int TimeoutInternetMS() const { return FnTimeoutInternetMS; }
  void TimeoutInternetMS(int pn) { FnTimeoutInternetMS = pn; }
  bool IgnorarErro() const { return FbIgnorarErro; }
  void IgnorarErro(bool pb) { FbIgnorarErro = pb; }

  // The probe of the first line of the lines, then of the second one when the
  // first did not answer; one "TestarTelnetEnderecos: '%s' Telnet:%d" log line each.
  // Shared with the balanced connection, which passes its own log event.
  static bool TestarTelnetEnderecos(const std::string& psEnderecos, int pnTimeoutMS,
                                    const TvqEventoLogConexao& poLog, void* poSender);

 private:
  bool InternalConectarSocketNormal(const std::string& psEnderecos);
  bool InternalConectarSocketCriptografado(const std::string& psEnderecos);
  bool InternalConectarWebConnection(const std::string& psEnderecos);
  bool InternalConectar(const std::string& psEnderecos, TvqTipoConexao peTipo);
  bool TestarTelnetEnderecos(const std::string& psEnderecos);
  void InstaleCertificado();

  void Log(const std::string& psMensagem);
  void Progresso(TvqTipoEventoProgresso peTipo, const std::string& psMensagem);
  void Erro(const std::string& psMensagem);

  std::unique_ptr<TvqDispatchConnection> FoConexao;
  TvqTipoConexao FeTipoConexao = TvqTipoConexao::Socket;
  TvqListaEnderecos FoEnderecosServidor;
  std::string FsGuidServidor;
  TvqEventoProgresso FoEventoProgresso;
  TvqEventoDepoisConectado FoEventoDepoisConectado;
  TvqEventoLogConexao FoEventoLog;
  TvqEventoErroConexao FoEventoErroConexao;
  bool FbDesignTime = false;
  std::string FsErro;
  std::string FsDescricaoServico = "servidor de aplicação";
  int FnTimeoutConexaoMS = 2000;
  int FnTimeoutServidorTravadoMS = 60000;
  int FnTimeoutInternetMS = 60000;
  bool FbLiberarObjConexaoAoDestruir;
  bool FbIgnorarErro = false;
};

// The certificate file beside the program: its path with the program suffix
// (".exe" on Windows, none here) replaced by ".cer".
std::string ArquivoCertificadoPrograma();

}  // namespace vq
