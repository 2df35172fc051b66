// Reachability probe: a quick TCP connect or HTTP GET before a remote connection.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace vq {

class TvqTelnet {
 public:
  TvqTelnet() = delete;

  // True when the prefixed address answers (TCP connect for socket addresses;
  // HTTP GET, then a TCP connect, for URL addresses).
  static bool Telnet(const std::string& psEndereco, int pnTimeoutMS);

  // host[:port] (port 211 when missing or not a number). An entry host:port in
  // BLACKLIST_ADDRESS.TXT beside the program answers false without traffic.
  static bool TesteTCP(const std::string& psEndereco, int pnTimeoutMS);
  static bool TesteURL(const std::string& psURL, int pnTimeoutMS);
  // Runs the HTTP probe on a worker thread and waits for it in steps of
  // 500 ms (timeout / 500 of them, then one last look); a worker that
  // finishes earlier ends the wait at once.
  static bool TesteHTTPEmThread(const std::string& psURL, int pnTimeoutMS);
  // A line of BLACKLIST_ADDRESS.TXT beside the program equals host:port,
  // ignoring case; the file is read afresh on every call.
  static bool EstaNaBlacklist(const std::string& psHostPorta);

  static constexpr int kPortaPadrao = 211;
  static constexpr const char* kArquivoBlacklist = "BLACKLIST_ADDRESS.TXT";
};

// State of one HTTP probe, shared by the waiting caller and the worker; the
// last of the two to let go frees it, so a late worker never touches a later
// probe and the caller can read "finished" after the worker has gone.
struct TvqEstadoSondaHTTP {
  std::atomic<bool> FbSucesso{false};
  std::atomic<bool> FbTerminado{false};
  // Wakes the waiting caller as soon as the worker has finished.
  std::mutex FMutex;
  std::condition_variable FFim;
};

// The worker of the URL probe: GET answered 200, or 403 on the second try, or
// 500 on the third, counts as reachable. Accepts any server certificate: it
// only tests reachability.
class TvqHTTPSProbeClient {
 public:
  TvqHTTPSProbeClient(std::string psEndereco, std::shared_ptr<TvqEstadoSondaHTTP> poEstado, int pnTimeoutMS);

  const std::string& vqEndereco() const { return FsEndereco; }
  void vqEndereco(std::string valor) { FsEndereco = std::move(valor); }

  // Starts a detached thread that runs Connect; the thread owns the client.
  static void Inicie(std::unique_ptr<TvqHTTPSProbeClient> poCliente);
  void Connect();

 private:
  // Each system's: what makes one GET of the address and gives its status,
  // throwing when the request fails (refused, time-out, TLS).
  std::function<long()> PrepareGET() const;

  std::string FsEndereco;
  std::shared_ptr<TvqEstadoSondaHTTP> FoEstado;
  int FnTimeoutMS;
};

}  // namespace vq
