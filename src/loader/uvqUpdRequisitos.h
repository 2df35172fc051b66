// Requirements retrieval: connect to the application server (through the
// balancers or directly), log in, publish the remote-call settings, and ask
// for the requirement table and the versioned flag, falling back to older
// remote methods when a newer one fails.
#pragma once

#include <functional>
#include <string>

#include "connection/uvqConexaoGenericaBalanceada.h"
#include "connection/uvqDispatchConnection.h"
#include "support/uvqUpdIni.h"
#include "support/uvqUpdLog.h"

namespace vq {

class TvqUpdRequisitos {
 public:
  // The logs and the configuration are not owned. The codes are the loader's
  // system, generic system (-1) and update-location codes.
  TvqUpdRequisitos(TvqUpdLog& poLog, TvqUpdIni& poIni, int pncdSistema, int pncdSistemaGenerico,
                   int pncdLocalUpdate);

  // The status window's task text (progress of the connection); may be empty.
  void AtualizeTarefa(std::function<void(const std::string&)> po) { FoAtualizeTarefa = std::move(po); }

  // Requirements text (empty when nothing came) and the versioned flag.
  // Connection failures and a failing last-resort method raise exceptions.
  void BusqueDadosRequisitos(std::string& psRequisitos, bool& pbVersionada);

  void ConfigurarConexaoServidorZe4(TvqConexaoGenericaBalanceada* poConexao);
  void PegueDadosRequisitos(TvqDispatchConnection& poConexao, std::string& psRequisitos, bool& pbVersionada);
  // True when the login was accepted; otherwise the explanation says why.
  bool FacaLoginServidor(int pncdSistema, TvqDispatchConnection& poConexao, std::string& psExplicacao);

  // The explanation of a login result code (empty: accepted).
  static std::string ExplicacaoLogin(int pnCodigo, const std::string& psTexto);

  // Handlers bound to the connection's events.
  void EventoLogConexao(void* Sender, const std::string& psMensagem);
  void EventoProgressoConexao(void* Sender, TvqTipoEventoProgresso peTipo, const std::string& psMensagem);
  void EventoDepoisPegarBalanceadores(void* Sender, const std::string& psListaBalanceadores);

  // The error text the remote methods and the login left (for the log).
  const std::string& TextoErro() const { return FsErro; }

 private:
  bool PodeBalancear();

  TvqUpdLog& FoLog;
  TvqUpdIni& FoIni;
  int FcdSistema;
  int FcdSistemaGenerico;
  int FcdLocalUpdate;
  std::function<void(const std::string&)> FoAtualizeTarefa;
  std::string FsErro;
  // A failed write of the balancer list, reported once the connection step is over.
  std::string FsErroGravacaoConfiguracao;
};

}  // namespace vq
