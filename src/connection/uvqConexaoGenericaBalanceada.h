// The connection to the application server through load balancers: ask a
// balancer which server to use, connect to it, and ask again (telling which
// servers were tried) when that fails. Without balancers, a direct connection.
#pragma once

#include <memory>
#include <string>

#include "connection/uvqConexaoGenerica.h"
#include "connection/uvqDispatchConnection.h"
#include "connection/uvqEnderecos.h"

namespace vq {

class TvqConexaoGenericaBalanceada {
 public:
  static constexpr const char* kGuidBalanceador = "{28B2C08A-2AAC-4ECC-8E8E-0DEF8BF8A5D5}";

  explicit TvqConexaoGenericaBalanceada(bool pbLiberarObjConexaoAoDestruir);
  ~TvqConexaoGenericaBalanceada();
  TvqConexaoGenericaBalanceada(const TvqConexaoGenericaBalanceada&) = delete;
  TvqConexaoGenericaBalanceada& operator=(const TvqConexaoGenericaBalanceada&) = delete;

  // True when an application-server connection was established.
  bool Conectar();

  TvqListaEnderecos& EnderecosServidor() { return FoEnderecosServidor; }
  TvqListaEnderecos& EnderecosBalanceador() { return FoEnderecosBalanceador; }
  // The application-server connection; never freed by this object: take it.
  TvqDispatchConnection* Conexao() const { return FoConexao.get(); }
  std::unique_ptr<TvqDispatchConnection> TomeConexao() { return std::move(FoConexao); }
  TvqTipoConexao TipoConexao() const { return FeTipoConexao; }

  const std::string& GuidServidor() const { return FsGuidServidor; }
  void GuidServidor(std::string ps) { FsGuidServidor = std::move(ps); }
  void EventoProgresso(TvqEventoProgresso po) { FoEventoProgresso = std::move(po); }
  void EventoLog(TvqEventoLogConexao po) { FoEventoLog = std::move(po); }
  void EventoErroConexao(TvqEventoErroConexao po) { FoEventoErroConexao = std::move(po); }
  void EventoDepoisPegarBalanceadoresDisponiveis(TvqEventoDepoisPegarBalanceadoresDisponiveis po) {
    FoEventoDepoisPegarBalanceadoresDisponiveis = std::move(po);
  }
  bool DesignTime() const { return FbDesignTime; }
  void DesignTime(bool pb) { FbDesignTime = pb; }
  const std::string& VersaoSistema() const { return FsVersaoSistema; }
  void VersaoSistema(std::string ps) { FsVersaoSistema = std::move(ps); }
  int TimeoutConexaoMS() const { return FnTimeoutConexaoMS; }
  void TimeoutConexaoMS(int pn) { FnTimeoutConexaoMS = pn; }
  int TimeoutServidorTravadoMS() const { return FnTimeoutServidorTravadoMS; }
  void TimeoutServidorTravadoMS(int pn) { FnTimeoutServidorTravadoMS = pn; }
  int TimeoutInternetMS() const { return FnTimeoutInternetMS; }
  void TimeoutInternetMS(int pn) { FnTimeoutInternetMS = pn; }

  // The balancer's last answer and the servers tried in this Conectar.
  const std::string& ServidorObtidoDoBalanceador() const { return FsServidorObtidoDoBalanceador; }
  const std::string& ServidoresJaTentados() const { return FsServidoresJaTentados; }

  // Field n (from 1) of a ";"-separated text; empty past the last field.
  static std::string PegueToken(const std::string& psTexto, const std::string& psSeparador, int pnCampo);
  // The parameter text of GetServidorParametros: name=value lines, each
  // ending with CR LF, only for non-empty values.
  static std::string MonteParametrosBalanceador(const std::string& psServidoresJaTentados,
                                                TvqTipoConexao peTipoConexao, const std::string& psVersaoSistema);

 private:
  bool ConecteBalanceado();
  bool ConecteDireto();
  void ChameGetServidorParametros(TvqDispatchConnection& poConexao, TvqTipoConexao peTipoConexao);
  void PegueBalanceadoresDisponiveis(TvqDispatchConnection& poConexao, TvqTipoConexao peTipoConexao);
  void ConfigureInterna(TvqConexaoGenerica& poConexao);
  void Erro(const std::string& psMensagem);

  std::unique_ptr<TvqDispatchConnection> FoConexao;
  TvqTipoConexao FeTipoConexao = TvqTipoConexao::Socket;
  TvqListaEnderecos FoEnderecosServidor;
  TvqListaEnderecos FoEnderecosBalanceador;
  std::string FsGuidServidor;
  TvqEventoProgresso FoEventoProgresso;
  TvqEventoLogConexao FoEventoLog;
  TvqEventoErroConexao FoEventoErroConexao;
  TvqEventoDepoisPegarBalanceadoresDisponiveis FoEventoDepoisPegarBalanceadoresDisponiveis;
  bool FbDesignTime = false;
  std::string FsServidorObtidoDoBalanceador;
  std::string FsServidoresJaTentados;
  std::string FsVersaoSistema;
  int FnTimeoutConexaoMS = 2000;
  int FnTimeoutServidorTravadoMS = 60000;
  int FnTimeoutInternetMS = 60000;
  bool FbLiberarObjConexaoAoDestruir;
};

// "SOCKET", "SOCKET_CRIPTO" or "HTTP": how a balancer is told the kind.
std::string TextoTipoConexaoBalanceador(TvqTipoConexao peTipoConexao);

}  // namespace vq
