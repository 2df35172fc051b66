// The serving loop shared by the socket and HTTP servers: one thread waits
// on every idle connection at once and reads the bytes that arrive until a
// request is whole; a small pool of workers serves whole requests. A
// connection costs a thread only while one of its requests is served.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"

namespace vq {

inline constexpr int kLimiteConexoesPadrao = 512;
inline constexpr int kTimeoutInativoPadraoS = 120;
inline constexpr int kTrabalhadoresPadrao = 8;

// One connection as the loop sees it.
class IConexaoServida {
 public:
  enum class Leitura { Incompleta, Pronta };
  virtual ~IConexaoServida() = default;
  virtual const plat::Socket& Socket() const = 0;
  // Reads what the socket holds now, never waiting. Pronta: a whole request
  // is here for Sirva. Throws when the connection must close: the peer went
  // (TFimConexao) or sent what cannot be served (any other exception).
  virtual Leitura Leia() = 0;
  // True while part of a request has arrived (its deadline runs).
  virtual bool PedidoIniciado() const = 0;
  // On a worker: serves the request Leia completed. The connection may
  // read and write its socket here (a call-back awaits its reply); what it
  // reads there must end at a request's end. false: close the connection.
  virtual bool Sirva() = 0;
  // From another thread: wakes a worker that waits on this connection.
  virtual void Encerre() = 0;
};

// The peer closed the connection between requests: no error.
class TFimConexao : public std::exception {
 public:
  const char* what() const noexcept override { return "closed by the peer"; }
};

class TLacoServidor {
 public:
  struct Opcoes {
    // Connections served at once; more wait in the listen queue.
    int limiteConexoes = kLimiteConexoesPadrao;
    // A connection with nothing to do is closed after this long, and a
    // request must arrive whole within it from its first byte.
    int timeoutInativoMs = kTimeoutInativoPadraoS * 1000;
    int trabalhadores = kTrabalhadoresPadrao;
    // Builds the connection for an accepted socket.
    std::function<std::unique_ptr<IConexaoServida>(plat::Socket)> crie;
    // Receives a line for each client that comes, goes, is refused or fails.
    std::function<void(const std::string&)> registro;
    // Called by the loop about once a second (expiry of other state).
    std::function<void()> periodico;
  };

  TLacoServidor(plat::Socket pEscuta, Opcoes pOpcoes);
  // Listens on ip:porta (0: a free port) with a listen queue as deep as the
  // connection limit. Throws plat::ErroSocket.
  static std::unique_ptr<TLacoServidor> Escute(std::uint32_t pnIP, std::uint16_t pnPorta, Opcoes pOpcoes);
  std::uint16_t Porta() const { return FEscuta.PortaLocal(); }
  ~TLacoServidor();  // Pare
  TLacoServidor(const TLacoServidor&) = delete;
  TLacoServidor& operator=(const TLacoServidor&) = delete;

  void Inicie();
  // Stops accepting, closes every connection and waits for the workers.
  void Pare();
  // Connections open right now.
  std::size_t Conexoes();
  // Visits every connection that no worker holds (under the loop's lock).
  void ParaCada(const std::function<void(IConexaoServida&)>& pFuncao);

 private:
  struct Entrada {
    std::uint64_t chave = 0;
    std::unique_ptr<IConexaoServida> conexao;
    std::int64_t desde = 0;  // last request served, or the start of the one arriving
    bool iniciado = false;
    bool ocupada = false;
  };
  using PEntrada = std::shared_ptr<Entrada>;

  void Laco();
  void Trabalhe();
  // Accepts what waits; false while the limit is reached (the listener then
  // stays out of the wait until a place is free).
  bool Aceite();
  void Leia(const PEntrada& pEntrada);
  void VejaPrazos(std::int64_t pnAgora);
  void Entregue(PEntrada pEntrada);  // under FMutex
  void Remova(const PEntrada& pEntrada, const std::string& psMotivo);
  void Registre(const std::string& psLinha);

  plat::Socket FEscuta;
  Opcoes FOpcoes;
  plat::Sondagem FSondagem;
  plat::SinalEspera FSinal;
  std::atomic<bool> FbParar{false};
  std::thread FThreadLaco;
  std::vector<std::thread> FTrabalhadores;
  std::mutex FMutex;
  std::condition_variable FCondicao;
  std::deque<PEntrada> FFila;  // whole requests waiting for a worker
  std::unordered_map<std::uint64_t, PEntrada> FEntradas;
  std::uint64_t FnProximaChave = 2;
  int FnLivres = 0;  // workers waiting for work
  bool FbEscutaPausada = false;  // at the limit: new clients wait in the backlog
  bool FbIniciado = false;
};

}  // namespace vq
