// One simulated loader: the requirements step of a loader run through the
// project's own client code, with the same remote calls in the same order as
// the loader makes them (direct connection with its probe and the balancer
// list, login, the two parameter queries, the alias, the request-object
// method, the versioned flag), then the connection is closed. What a loader
// does with the answers (log, configuration file) is left out: it is local
// work that does not reach the server.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "connection/uvqConexaoGenericaBalanceada.h"
#include "support/uvqUpdUtil.h"
#include "transport/uvqAutomacao.h"
#include "transport/uvqObjDadosRequisito.h"
#include "transport/uvqTransferenciaObjeto.h"
#include "transport/uvqWebConnection.h"

namespace carga {

enum class Tipo { IP, IPS, HTTP };

inline const char* NomeTipo(Tipo t) { return t == Tipo::IP ? "ip" : t == Tipo::IPS ? "ips" : "http"; }

// The server as the loader's vqCFG.ini names it.
struct Alvo {
  Tipo tipo = Tipo::IP;
  std::string endereco;  // host:port, or the URL
  std::string guid;
};

// What a loader tells about its workstation; found once, not per session.
struct Estacao {
  std::string ip = vq::IPLocal();
  std::string adaptadores = vq::ListaIPMascaraFormatada();
  std::string nome = vq::NomeHost();
  std::string usuario = vq::UsuarioLogado();
};

inline constexpr std::int32_t kSistema = 12;

// Answers the length of the requirement text that came. Throws on any failure.
inline std::size_t SessaoCarregador(const Alvo& alvo, const Estacao& estacao) {
  using namespace vq;
  std::unique_ptr<TvqDispatchConnection> conexao;
  {
    TvqConexaoGenericaBalanceada c(false);
    c.GuidServidor(alvo.guid);
    if (alvo.tipo == Tipo::IP) c.EnderecosServidor().AddIP(alvo.endereco);
    if (alvo.tipo == Tipo::IPS) c.EnderecosServidor().AddIPS(alvo.endereco);
    if (alvo.tipo == Tipo::HTTP) c.EnderecosServidor().AddURL(alvo.endereco);
    c.DesignTime(false);
    c.TimeoutConexaoMS(2000);
    c.TimeoutInternetMS(60000);
    // Shorter than a loader's 60 s, so that a stuck session cannot stretch a run.
    c.TimeoutServidorTravadoMS(10000);
    // Without an error event a failed connection raises with its reason.
    if (!c.Conectar()) throw std::runtime_error("no connection");
    conexao = c.TomeConexao();
  }
  if (!conexao) throw std::runtime_error("no connection");

  std::int32_t codigo = 0, inteiro = 0;
  std::string mensagem, vazio;
  ChameProcedimento(conexao->AppServer(), "Login",
                    {kSistema, "", "", "", estacao.ip, PorRef(codigo), PorRef(mensagem), PorRef(inteiro),
                     PorRef(vazio)});
  if (codigo < 3 || codigo > 6) throw std::runtime_error("login refused: code " + std::to_string(codigo));
  const Variante banco = Chame(conexao->AppServer(), "vqDB");
  Chame(Chame(conexao->AppServer(), "vqDB"), "GetParamControlarReconexao").ComoBooleano();
  Chame(Chame(conexao->AppServer(), "vqDB"), "GetParamConsultarDispIDLocal").ComoBooleano();
  ChameProcedimento(banco, "GetAliasConectado");

  std::string pedido;
  {
    TvqObjDadosRequisito objeto;
    objeto.CdSistema(kSistema);
    objeto.CdSistemaGenerico(-1);
    objeto.CdLocalUpdate(0);
    auto* web = dynamic_cast<TWebConnection*>(conexao->Connection());
    objeto.Endereco(web ? web->URL() : estacao.adaptadores);
    objeto.NomeMaquina(estacao.nome);
    objeto.UsuarioMaquina(estacao.usuario);
    objeto.LocalIP(estacao.ip);
    pedido = TvqTransferenciaObjeto::AsString(objeto);
  }
  std::string log, erro;
  const std::string requisitos =
      Chame(banco, "GetDadosRequisitosBanco5", {PorRef(pedido), PorRef(log), PorRef(erro)}).ComoTexto();
  Chame(banco, "TestarSeAtualizacaoVersionada").ComoBooleano();
  return requisitos.size();
}

}  // namespace carga
