// A real HTTP server on loopback for the connection tests; stopped by its destructor.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <functional>
#include <string>
#include <thread>

namespace vqtest {

class ServidorHTTPTeste {
 public:
  // The handler answers every GET and POST; requests are counted.
  using Tratador = std::function<void(const httplib::Request&, httplib::Response&, int numero)>;

  explicit ServidorHTTPTeste(Tratador tratador) : tratador_(std::move(tratador)) {
    auto trate = [this](const httplib::Request& req, httplib::Response& res) {
      const int n = ++pedidos_;
      {
        std::lock_guard<std::mutex> trava(trava_);
        ultimoCaminho_ = req.path;
      }
      tratador_(req, res, n);
    };
    servidor_.Get(".*", trate);
    servidor_.Post(".*", trate);
    // Listening starts at bind time, so clients may connect before the thread runs.
    porta_ = servidor_.bind_to_any_port("127.0.0.1");
    linha_ = std::thread([this] { servidor_.listen_after_bind(); });
    // stop() only works once the loop runs; wait for it (bounded).
    for (int i = 0; i < 500 && !servidor_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~ServidorHTTPTeste() {
    servidor_.stop();
    linha_.join();
  }

  int Porta() const { return porta_; }
  int Pedidos() const { return pedidos_; }
  std::string UltimoCaminho() {
    std::lock_guard<std::mutex> trava(trava_);
    return ultimoCaminho_;
  }
  std::string Url(const std::string& caminho = "/") const {
    return "http://127.0.0.1:" + std::to_string(porta_) + caminho;
  }

 private:
  Tratador tratador_;
  httplib::Server servidor_;
  std::thread linha_;
  int porta_ = 0;
  std::atomic<int> pedidos_{0};
  std::mutex trava_;
  std::string ultimoCaminho_;
};

// A loopback port on which nothing listens any more.
inline int PortaFechada() {
  ServidorHTTPTeste s([](const httplib::Request&, httplib::Response&, int) {});
  return s.Porta();
}

}  // namespace vqtest
