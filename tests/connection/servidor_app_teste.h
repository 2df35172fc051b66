// Loopback peers for the connection tests: the reference server in this
// process, and a listener that breaks off every exchange half-way.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "transport/uvqCryptoSocket.h"
#include "uvqAppServer.h"

// The reference server in this process serves HTTP on cpp-httplib, whose
// implementation Debian ships for Linux only: in the Windows build it has the
// socket kinds alone, and a test that needs its HTTP side skips.
#ifdef _WIN32
#define VQ_PULE_SEM_HTTP_EMBUTIDO()                                                                           \
  GTEST_SKIP() << "needs the HTTP side of the in-process reference server, which the Windows build lacks " \
                  "(cpp-httplib is Linux-only in Debian); the Windows loader's HTTP is tested against the Linux vqAppServer"
#else
#define VQ_PULE_SEM_HTTP_EMBUTIDO() static_cast<void>(0)
#endif

namespace vqtest {

inline constexpr const char* kFraseTeste = "frase de teste do socket criptografado";

// The reference server on all three kinds, stopped by the destructor.
class ServidorApp {
 public:
  explicit ServidorApp(vq::appserver::Configuracao config = {}, bool ip = true, bool ips = true, bool http = true)
      : servidor_(std::move(config), Escuta(ip, ips, http)) {
    // The tests look at what the clients sent.
    servidor_.Registro().GuardeTextos(true);
    servidor_.Inicie();
  }
  vq::appserver::TvqAppServer* operator->() { return &servidor_; }
  vq::appserver::TvqAppServer& operator*() { return servidor_; }

 private:
  static vq::appserver::Escuta Escuta(bool ip, bool ips, bool http) {
    vq::appserver::Escuta e;
    e.portaIP = ip ? 0 : -1;
    e.portaIPS = ips ? 0 : -1;
    e.portaHTTP = http ? 0 : -1;
    e.fraseCriptografia = kFraseTeste;
    return e;
  }
  vq::appserver::TvqAppServer servidor_;
};

// Accepts connections, reads the first request and answers with the start of
// a block that never completes, then closes.
class ServidorQueFecha {
 public:
  ServidorQueFecha() : escuta_(vq::plat::EscuteTCP(vq::plat::kIPv4Loopback, 0)) {
    porta_ = escuta_.PortaLocal();
    linha_ = std::thread([this] {
      while (!parar_) {
        vq::plat::Socket s = escuta_.Aceite(50);
        if (!s.Aberto()) continue;
        ++conexoes_;
        char buf[256];
        if (s.EspereLeitura(2000)) s.Receba(buf, sizeof buf);
        // Signature 0xDB04, 100 payload bytes declared, 6 sent.
        const unsigned char meio[14] = {0x04, 0xDB, 0, 0, 100, 0, 0, 0, 3, 0, 0, 0, 1, 0};
        try {
          s.EnvieTudo(meio, sizeof meio);
        } catch (const std::exception&) {
        }
      }
    });
  }
  ~ServidorQueFecha() {
    parar_ = true;
    linha_.join();
  }
  int Porta() const { return porta_; }
  int Conexoes() const { return conexoes_; }
  std::string Endereco(const char* prefixo) const { return std::string(prefixo) + "127.0.0.1:" + std::to_string(porta_); }

 private:
  vq::plat::Socket escuta_;
  int porta_ = 0;
  std::atomic<bool> parar_{false};
  std::atomic<int> conexoes_{0};
  std::thread linha_;
};

// A loopback port on which nothing listens.
inline int PortaLivre() {
  vq::plat::Socket s = vq::plat::EscuteTCP(vq::plat::kIPv4Loopback, 0);
  return s.PortaLocal();
}

}  // namespace vqtest
