// The echo reference: bare servers that move a session's bytes in the same
// round trips as the real one, and the client that replays a recorded pattern
// against them. Whatever the real server costs beyond this is its own work.
//
// Plain TCP: each request starts with 8 bytes (its whole length, the length of
// the reply wanted, little-endian 32-bit), filler follows; the server reads the
// request and writes that many bytes back. HTTP: each request is a POST to
// "/<length of the reply wanted>" with a Content-Length body (as short as the
// loader's probe GET allows); the server answers 200 with a body sized so that
// the whole reply has that length.
// Connections stay open until the client closes them, as in the real session.
#pragma once

#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "carga_bench_roteiro.h"
#include "platform/platform.h"

namespace carga {

enum class ProtocoloEco { Tcp, Http };

inline constexpr int kEsperaEcoMs = 10000;  // a stalled peer ends its connection

namespace detalhe {

inline void LeiaExato(vq::plat::Socket& s, char* destino, std::size_t n) {
  std::size_t lidos = 0;
  while (lidos < n) {
    const auto r = s.RecebaAte(destino + lidos, n - lidos, kEsperaEcoMs);
    if (!r) throw std::runtime_error("reply: nothing within the wait");
    if (*r == 0) throw std::runtime_error("reply: connection closed early");
    lidos += *r;
  }
}

inline void Descarte(vq::plat::Socket& s, std::size_t n) {
  char buf[1 << 14];
  while (n > 0) {
    const std::size_t parte = std::min(n, sizeof buf);
    LeiaExato(s, buf, parte);
    n -= parte;
  }
}

inline void EnvieEnchimento(vq::plat::Socket& s, std::size_t n) {
  static const std::string enchimento(1 << 16, 'e');
  while (n > 0) {
    const std::size_t parte = std::min(n, enchimento.size());
    s.EnvieTudo(enchimento.data(), parte);
    n -= parte;
  }
}

inline std::uint32_t Le32(const char* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}
inline void Grave32(char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline std::size_t ValorCabecalho(std::string_view cabecalho, std::string_view nome) {
  const auto p = cabecalho.find(nome);
  if (p == std::string_view::npos) return 0;
  std::size_t v = 0;
  const char* inicio = cabecalho.data() + p + nome.size();
  std::from_chars(inicio, cabecalho.data() + cabecalho.size(), v);
  return v;
}

// "HTTP/1.1 200 OK\r\nContent-Length: N\r\n\r\n" with N chosen so that the
// whole reply is `total` bytes (or the bare header when total is smaller).
inline std::string CabecalhoRespostaHttp(std::size_t total, std::size_t& corpo) {
  for (std::size_t digitos = 1; digitos <= 12; ++digitos) {
    const std::size_t base = std::strlen("HTTP/1.1 200 OK\r\nContent-Length: \r\n\r\n") + digitos;
    if (total < base) break;
    corpo = total - base;
    const std::string n = std::to_string(corpo);
    if (n.size() == digitos) return "HTTP/1.1 200 OK\r\nContent-Length: " + n + "\r\n\r\n";
  }
  corpo = 0;
  return "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
}

}  // namespace detalhe

class ServidorEco {
 public:
  explicit ServidorEco(ProtocoloEco protocolo)
      : protocolo_(protocolo), escuta_(vq::plat::EscuteTCP(vq::plat::kIPv4Loopback, 0, 1024)) {
    linha_ = std::thread([this] { Aceite(); });
  }
  ~ServidorEco() {
    parar_ = true;
    linha_.join();
    for (auto& c : conexoes_) c->socket.Encerre();
    for (auto& c : conexoes_) c->linha.join();
  }
  ServidorEco(const ServidorEco&) = delete;
  ServidorEco& operator=(const ServidorEco&) = delete;

  std::uint16_t Porta() const { return escuta_.PortaLocal(); }

 private:
  struct Conexao {
    vq::plat::Socket socket;
    std::thread linha;
    std::atomic<bool> fim{false};
  };

  void Aceite() {
    while (!parar_) {
      vq::plat::Socket s;
      try {
        s = escuta_.Aceite(50);
      } catch (const std::exception&) {
        continue;
      }
      // Ended connections are reaped here, so threads do not pile up.
      for (auto i = conexoes_.begin(); i != conexoes_.end();) {
        if ((*i)->fim) {
          (*i)->linha.join();
          i = conexoes_.erase(i);
        } else {
          ++i;
        }
      }
      if (!s.Aberto()) continue;
      auto c = std::make_unique<Conexao>();
      c->socket = std::move(s);
      Conexao* p = c.get();
      p->linha = std::thread([this, p] {
        try {
          if (protocolo_ == ProtocoloEco::Tcp) {
            AtendaTcp(p->socket);
          } else {
            AtendaHttp(p->socket);
          }
        } catch (const std::exception&) {
          // A client that broke off: its connection ends here.
        }
        p->fim = true;
      });
      conexoes_.push_back(std::move(c));
    }
  }

  static void AtendaTcp(vq::plat::Socket& s) {
    char cabecalho[8];
    for (;;) {
      const auto r = s.RecebaAte(cabecalho, 1, kEsperaEcoMs);
      if (!r || *r == 0) return;
      detalhe::LeiaExato(s, cabecalho + 1, sizeof cabecalho - 1);
      const std::uint32_t total = detalhe::Le32(cabecalho), resposta = detalhe::Le32(cabecalho + 4);
      if (total > sizeof cabecalho) detalhe::Descarte(s, total - sizeof cabecalho);
      detalhe::EnvieEnchimento(s, resposta);
    }
  }

  static void AtendaHttp(vq::plat::Socket& s) {
    std::string entrada;
    char buf[1 << 14];
    for (;;) {
      std::size_t fim;
      while ((fim = entrada.find("\r\n\r\n")) == std::string::npos) {
        if (entrada.size() > 65536) throw std::runtime_error("request: header too long");
        const auto r = s.RecebaAte(buf, sizeof buf, kEsperaEcoMs);
        if (!r || *r == 0) return;
        entrada.append(buf, *r);
      }
      const std::string_view cabecalho(entrada.data(), fim + 4);
      const std::size_t corpo = detalhe::ValorCabecalho(cabecalho, "Content-Length: ");
      const std::size_t resposta = detalhe::ValorCabecalho(cabecalho, "POST /");
      const std::size_t jaChegou = entrada.size() - cabecalho.size();
      if (jaChegou >= corpo) {
        entrada.erase(0, cabecalho.size() + corpo);
      } else {
        detalhe::Descarte(s, corpo - jaChegou);
        entrada.clear();
      }
      std::size_t tamanhoCorpo = 0;
      const std::string cab = detalhe::CabecalhoRespostaHttp(resposta, tamanhoCorpo);
      s.EnvieTudo(cab.data(), cab.size());
      detalhe::EnvieEnchimento(s, tamanhoCorpo);
    }
  }

  ProtocoloEco protocolo_;
  vq::plat::Socket escuta_;
  std::atomic<bool> parar_{false};
  std::thread linha_;
  std::list<std::unique_ptr<Conexao>> conexoes_;  // touched by the accepting thread only
};

// The requests of a pattern, built once and shared by every replaying client.
struct RoteiroEco {
  struct Pedido {
    std::string bytes;
    std::size_t resposta = 0;
  };
  std::vector<std::vector<Pedido>> conexoes;
};

inline RoteiroEco MonteRoteiroEco(const Roteiro& r, ProtocoloEco protocolo) {
  RoteiroEco eco;
  for (const auto& c : r) {
    std::vector<RoteiroEco::Pedido> pedidos;
    for (const auto& t : c.trocas) {
      RoteiroEco::Pedido p;
      p.resposta = t.recebe;
      if (protocolo == ProtocoloEco::Tcp) {
        // A request shorter than the 8-byte header grows to it.
        p.bytes.assign(std::max<std::size_t>(t.envia, 8), 'p');
        detalhe::Grave32(p.bytes.data(), static_cast<std::uint32_t>(p.bytes.size()));
        detalhe::Grave32(p.bytes.data() + 4, static_cast<std::uint32_t>(t.recebe));
      } else {
        const std::string inicio = "POST /" + std::to_string(t.recebe) + " HTTP/1.1\r\nContent-Length: ";
        // The body makes up the recorded size (a smaller request keeps an empty body).
        std::size_t corpo = 0;
        for (std::size_t digitos = 1; digitos <= 12; ++digitos) {
          const std::size_t base = inicio.size() + digitos + 4;
          if (t.envia < base) break;
          if (std::to_string(t.envia - base).size() == digitos) {
            corpo = t.envia - base;
            break;
          }
        }
        p.bytes = inicio + std::to_string(corpo) + "\r\n\r\n" + std::string(corpo, 'p');
      }
      pedidos.push_back(std::move(p));
    }
    eco.conexoes.push_back(std::move(pedidos));
  }
  return eco;
}

// The recorded session's own requests, for a replay against the real server.
inline RoteiroEco MonteRepeticao(const Roteiro& r) {
  RoteiroEco rep;
  for (const auto& c : r) {
    std::vector<RoteiroEco::Pedido> pedidos;
    for (std::size_t i = 0; i < c.trocas.size(); ++i) pedidos.push_back({c.pedidos[i], c.trocas[i].recebe});
    rep.conexoes.push_back(std::move(pedidos));
  }
  return rep;
}

// One replayed session: the connections in turn, each request answered in full.
// Throws when a reply is short or late.
inline void SessaoEco(const RoteiroEco& roteiro, std::uint16_t porta) {
  std::vector<char> buf(1 << 16);
  for (const auto& conexao : roteiro.conexoes) {
    vq::plat::Socket s = vq::plat::ConecteTCP(vq::plat::kIPv4Loopback, porta, 2000);
    for (const auto& pedido : conexao) {
      s.EnvieTudo(pedido.bytes.data(), pedido.bytes.size());
      std::size_t falta = pedido.resposta;
      while (falta > 0) {
        const std::size_t parte = std::min(falta, buf.size());
        detalhe::LeiaExato(s, buf.data(), parte);
        falta -= parte;
      }
    }
  }
}

}  // namespace carga
