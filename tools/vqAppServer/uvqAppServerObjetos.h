// The objects the reference server offers to its clients: the application
// server, its data object and the load balancer, with their configuration.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "transport/uvqAutomacao.h"

namespace vq::appserver {

inline constexpr const char* kGuidBalanceador = "{28B2C08A-2AAC-4ECC-8E8E-0DEF8BF8A5D5}";
inline constexpr const char* kGuidServidorPadrao = "{6F1C2B7E-3D4A-4F5B-9C8D-1E2F3A4B5C6D}";
inline constexpr const char* kNomeServidorPadrao = "vqAppServer.ServidorAplicacao";
// Call-log lines a server keeps in memory unless told otherwise.
inline constexpr std::size_t kLinhasHistoricoPadrao = 1000;

// One application server a balancer may name: id;guid;ip;url;ips;tag.
struct ServidorBalanceado {
  std::string id, guid, ip, url, ips, tag;
};

struct Configuracao {
  // The application-server object: created by either identity.
  std::string guid = kGuidServidorPadrao;
  std::string nome = kNomeServidorPadrao;
  std::string alias = "VQDB";
  bool comBanco = true;  // false: vqDB answers null
  bool versionada = false;
  bool controlarReconexao = true;
  bool consultarDispIDLocal = false;
  // Methods not published (names without regard to case).
  std::set<std::string> metodosDesligados;
  // Methods that answer only after this many milliseconds: a stalled server.
  std::map<std::string, int> demoraMetodosMs;
  // Requirement tables, one file per system code: <pasta>/<CdSistema>.txt.
  std::string pastaRequisitos;
  int codigoLogin = 3;
  std::string mensagemLogin;
  // What GetBalanceadoresPorBaseETipoConexao(V2) answers (lines joined by CR LF).
  std::string listaBalanceadores;
  // Balancer mode: serve the balancer object, naming these servers in turn.
  bool balanceador = false;
  std::vector<ServidorBalanceado> servidoresBalanceados;
  // Call-log lines kept in memory (the log itself gets every line).
  std::size_t linhasHistorico = kLinhasHistoricoPadrao;
};

// What the clients asked, for the log and for tests that look at it. Only
// the last lines are kept, so that a server left running holds a fixed
// amount; request texts are kept only when asked for (tests).
class Historico {
 public:
  // At most this many lines stay in memory, the oldest dropping out.
  void Limite(std::size_t pnLinhas);
  // Whether the request and balancer parameter texts are kept (off by
  // default: they may be large and the log already shows their start).
  void GuardeTextos(bool pb);
  void Registre(const std::string& psLinha);
  std::vector<std::string> Chamadas() const;
  std::vector<std::string> ParametrosBalanceador() const;
  std::vector<std::string> PedidosRequisitos() const;
  void AnoteParametrosBalanceador(const std::string& ps);
  void AnotePedidoRequisitos(const std::string& ps);
  void Limpe();
  // Receives every line as it is registered (the server's log).
  void Saida(std::function<void(const std::string&)> po) { FSaida = std::move(po); }

 private:
  void Corte();  // under FMutex

  mutable std::mutex FMutex;
  std::size_t FnLimite = kLinhasHistoricoPadrao;
  bool FbGuardeTextos = false;
  std::deque<std::string> FChamadas;
  std::deque<std::string> FParametros;
  std::deque<std::string> FPedidos;
  std::function<void(const std::string&)> FSaida;
};

// The requirement tables as last read, per file: a file is read and decoded
// again only when its size, modification time or inode changed.
class CacheRequisitos {
 public:
  struct Tabela {
    std::string texto;  // decoded
    std::size_t linhas = 0;
  };
  // The table of the file; nullptr when it is no ordinary file.
  std::shared_ptr<const Tabela> Leia(const std::string& psArquivo);
  // How many times a file was read (tests).
  std::size_t Leituras() const;

 private:
  struct Entrada {
    std::uint64_t tamanho = 0, dispositivo = 0, inode = 0;
    std::int64_t modificacaoNs = 0;
    std::shared_ptr<const Tabela> tabela;
  };
  mutable std::mutex FMutex;
  std::map<std::string, Entrada> FEntradas;
  std::size_t FnLeituras = 0;
};

struct Estado {
  Configuracao config;
  Historico historico;
  CacheRequisitos requisitos;
  std::mutex mutexBalanceador;
  std::size_t proximoServidor = 0;
};

// Registers the classes of the configuration in the process's class registry
// (creatable through sockets and HTTP) and removes them again.
void RegistreClasses(const std::shared_ptr<Estado>& poEstado);
void RemovaClasses(const Configuracao& pConfig);

// The balancer's choice for a parameter text (exposed for tests).
std::string EscolhaServidor(Estado& pEstado, const std::string& psParametros);

// A text on one log line: CR and LF shown as \r and \n.
std::string UmaLinha(const std::string& psTexto, std::size_t pnMaximo = 400);

}  // namespace vq::appserver
