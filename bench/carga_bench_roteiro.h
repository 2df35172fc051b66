// The traffic pattern of one session, as the echo reference replays it: per
// TCP connection, in the order they were opened, the round trips (bytes the
// client sent, then bytes it got back before it sent again). Recorded from one
// real session through a loopback relay, so the pattern follows whatever the
// client and the server really do.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace carga {

struct Troca {
  std::size_t envia = 0;   // client to server
  std::size_t recebe = 0;  // server to client, before the client's next bytes
  bool operator==(const Troca&) const = default;
};
struct ConexaoRoteiro {
  std::vector<Troca> trocas;  // none: connected and closed (a reachability probe)
  std::vector<std::string> pedidos;  // the client's bytes of each round trip, for a replay
  // The pattern alone: the same round trips of the same sizes.
  bool operator==(const ConexaoRoteiro& o) const { return trocas == o.trocas; }
};
using Roteiro = std::vector<ConexaoRoteiro>;

inline std::size_t Trocas(const Roteiro& r) {
  std::size_t n = 0;
  for (const auto& c : r) n += c.trocas.size();
  return n;
}
inline std::size_t BytesEnviados(const Roteiro& r) {
  std::size_t n = 0;
  for (const auto& c : r)
    for (const auto& t : c.trocas) n += t.envia;
  return n;
}
inline std::size_t BytesRecebidos(const Roteiro& r) {
  std::size_t n = 0;
  for (const auto& c : r)
    for (const auto& t : c.trocas) n += t.recebe;
  return n;
}

// "[25>40 60>2000] [-]": per connection its round trips, sent>received.
inline std::string Descreva(const Roteiro& r) {
  std::string t;
  for (const auto& c : r) {
    t += t.empty() ? "[" : " [";
    if (c.trocas.empty()) t += "-";
    for (std::size_t i = 0; i < c.trocas.size(); ++i) {
      if (i > 0) t += " ";
      t += std::to_string(c.trocas[i].envia) + ">" + std::to_string(c.trocas[i].recebe);
    }
    t += "]";
  }
  return t;
}

// A loopback relay to a server port that notes the bursts of each connection.
// The owner sends its session to Porta(), then calls Conclua().
class Gravador {
 public:
  explicit Gravador(std::uint16_t portaServidor)
      : escuta_(vq::plat::EscuteTCP(vq::plat::kIPv4Loopback, 0)), portaServidor_(portaServidor) {
    linha_ = std::thread([this] { Aceite(); });
  }
  ~Gravador() { Pare(); }
  Gravador(const Gravador&) = delete;
  Gravador& operator=(const Gravador&) = delete;

  std::uint16_t Porta() const { return escuta_.PortaLocal(); }

  // Stops relaying (every connection of the session must have ended) and
  // answers the pattern.
  Roteiro Conclua() {
    Pare();
    Roteiro r;
    for (const auto& c : conexoes_) {
      ConexaoRoteiro cr;
      for (const auto& [paraServidor, bytes] : c->eventos) {
        if (paraServidor) {
          if (cr.trocas.empty() || cr.trocas.back().recebe > 0) {
            cr.trocas.push_back({});
            cr.pedidos.emplace_back();
          }
          cr.trocas.back().envia += bytes.size();
          cr.pedidos.back() += bytes;
        } else {
          if (cr.trocas.empty()) {  // the server spoke first
            cr.trocas.push_back({});
            cr.pedidos.emplace_back();
          }
          cr.trocas.back().recebe += bytes.size();
        }
      }
      r.push_back(std::move(cr));
    }
    return r;
  }

 private:
  // Both directions of one relayed connection. A burst is noted before it is
  // passed on, so the client's next request is always noted after the reply.
  struct Conexao {
    vq::plat::Socket cliente, servidor;
    std::mutex trava;
    std::vector<std::pair<bool, std::string>> eventos;
    std::thread ida, volta;
    void Anote(bool paraServidor, const char* dados, std::size_t n) {
      std::lock_guard<std::mutex> g(trava);
      // Replies are kept by size only.
      eventos.emplace_back(paraServidor, paraServidor ? std::string(dados, n) : std::string(n, '\0'));
    }
  };

  static void Repasse(Conexao& c, vq::plat::Socket& de, vq::plat::Socket& para, bool paraServidor) {
    std::vector<char> buf(1 << 16);
    for (;;) {
      std::size_t n = 0;
      try {
        // A session that stalls this long is broken; the relay gives up.
        if (!de.EspereLeitura(30000)) break;
        n = de.Receba(buf.data(), buf.size());
      } catch (const std::exception&) {
        n = 0;
      }
      if (n == 0) break;
      c.Anote(paraServidor, buf.data(), n);
      try {
        para.EnvieTudo(buf.data(), n);
      } catch (const std::exception&) {
        break;
      }
    }
    // The other direction ends too (its reader sees the end).
    para.Encerre();
    de.Encerre();
  }

  void Aceite() {
    while (!parar_) {
      vq::plat::Socket s;
      try {
        s = escuta_.Aceite(50);
      } catch (const std::exception&) {
        continue;
      }
      if (!s.Aberto()) continue;
      auto c = std::make_unique<Conexao>();
      c->cliente = std::move(s);
      try {
        c->servidor = vq::plat::ConecteTCP(vq::plat::kIPv4Loopback, portaServidor_, 2000);
      } catch (const std::exception&) {
        continue;  // the client sees its connection closed
      }
      Conexao* p = c.get();
      p->ida = std::thread([p] { Repasse(*p, p->cliente, p->servidor, true); });
      p->volta = std::thread([p] { Repasse(*p, p->servidor, p->cliente, false); });
      conexoes_.push_back(std::move(c));
    }
  }

  void Pare() {
    parar_ = true;
    if (linha_.joinable()) linha_.join();
    for (auto& c : conexoes_) {
      if (c->ida.joinable()) c->ida.join();
      if (c->volta.joinable()) c->volta.join();
    }
  }

  vq::plat::Socket escuta_;
  std::uint16_t portaServidor_;
  std::atomic<bool> parar_{false};
  std::thread linha_;
  std::list<std::unique_ptr<Conexao>> conexoes_;  // in the order of acceptance
};

}  // namespace carga
