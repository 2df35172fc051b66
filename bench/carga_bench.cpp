// Load on the reference server: many simulated loaders at once against the
// vqAppServer program on loopback, each connecting, logging in, fetching a
// 1,000-row requirement table and disconnecting, over the plain socket, the
// encrypted socket and HTTP; beside each figure, bare echo servers moving the
// same bytes in the same round trips in the same run.
//
//   carga_bench [--segundos S] [--sessoes N] [--clientes 1,16,128,512]
//               [--tipos ip,ips,http] [--servidor PATH] [--detalhes]
//
// Every server it starts is stopped by it, also on error.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "carga_bench_eco.h"
#include "carga_bench_roteiro.h"
#include "carga_bench_sessao.h"
#include "platform/platform.h"
#include "support/uvqUpdTexto.h"
#include "transport/uvqCryptoSocket.h"
#include "vqtest.h"

namespace carga {
namespace {

using Relogio = std::chrono::steady_clock;
namespace plat = vq::plat;

constexpr int kLinhas = 1000;
constexpr const char* kFrase = "frase do benchmark de carga 0123456789";

struct Opcoes {
  double segundos = 2.0;          // per measurement
  std::size_t sessoes = 200000;   // at most, per measurement
  std::vector<int> clientes{1, 16, 128, 512};
  std::vector<Tipo> tipos{Tipo::IP, Tipo::IPS, Tipo::HTTP};
  std::string servidor = VQ_BINARY_DIR "/tools/vqAppServer/vqAppServer";
  bool detalhes = false;  // print the round trips of a session
};

// A 1,000-row requirement table in the loader's flat-file format (the 16
// fields of the current layout), with the lengths of real rows.
std::string TabelaRequisitos() {
  std::string t;
  char linha[512];
  for (int i = 0; i < kLinhas; ++i) {
    std::snprintf(linha, sizeof linha,
                  "%d;%d;vqModulo%04d.dll;bin\\modulos\\;modulos\\;%d;1;"
                  "HTTP:https://updates.example.com/vq/bin/;;;%d;FTP:ftp://espelho.example.com/vq/bin/;;S;S;N\r\n",
                  kSistema, i + 1, i, 1000 + i, -123456789 + i * 7919);
    t += linha;
  }
  return t;
}

// The vqAppServer program serving one kind, until the object goes.
class Servidor {
 public:
  Servidor(const Opcoes& o, const vqtest::PastaTemporaria& pasta, Tipo tipo, int numero) {
    const std::string saida = pasta / ("saida-" + std::to_string(numero) + ".txt");
    plat::ProcessoFilho::Opcoes po;
    po.saida = saida;
    po.erros = pasta / ("erros-" + std::to_string(numero) + ".txt");
    const char* opcaoPorta = tipo == Tipo::IP ? "--ip" : tipo == Tipo::IPS ? "--ips" : "--http";
    // The call log goes where a real one would be written, but costs no disk.
    processo_ = std::make_unique<plat::ProcessoFilho>(
        o.servidor,
        std::vector<std::string>{"--config", pasta / "vqAppServer.ini", opcaoPorta, "0", "--requisitos",
                                 pasta / "requisitos", "--log", "/dev/null"},
        po);
    alvo_.tipo = tipo;
    const std::string chave = tipo == Tipo::IP ? "enderecoIP=" : tipo == Tipo::IPS ? "enderecoIPS=" : "enderecoURL=";
    for (int i = 0; i < 500 && (alvo_.endereco.empty() || alvo_.guid.empty()); ++i) {  // at most 10 s
      if (processo_->Espere(20)) {
        throw std::runtime_error("vqAppServer ended at start: " + vqtest::LeiaArquivo(po.erros));
      }
      std::string texto;
      try {
        texto = plat::LeiaArquivo(saida);
      } catch (const std::exception&) {
        continue;
      }
      for (const auto& l : vq::DividaLinhas(texto)) {
        if (l.starts_with(chave)) alvo_.endereco = l.substr(chave.size());
        if (l.starts_with("GUIDServidor=")) alvo_.guid = l.substr(std::string("GUIDServidor=").size());
      }
    }
    if (alvo_.endereco.empty() || alvo_.guid.empty()) throw std::runtime_error("vqAppServer did not get ready in 10 s");
  }
  const Alvo& AlvoCarga() const { return alvo_; }
  int Pid() const { return processo_->Pid(); }
  // The server's peak resident memory so far (VmHWM), in KiB.
  long PicoKiB() const {
    std::ifstream f("/proc/" + std::to_string(processo_->Pid()) + "/status");
    std::string l;
    while (std::getline(f, l)) {
      if (l.starts_with("VmHWM:")) return std::stol(l.substr(6));
    }
    return 0;
  }
  // CPU time the server has used so far (user and system), in milliseconds.
  double CpuMs() const {
    std::ifstream f("/proc/" + std::to_string(processo_->Pid()) + "/stat");
    std::string texto((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto fecha = texto.rfind(')');
    if (fecha == std::string::npos) return 0;
    std::istringstream campos(texto.substr(fecha + 2));
    std::string c;
    double tiques = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int campo = 3; campo <= 15 && campos >> c; ++campo) {
      if (campo >= 14) tiques += std::stod(c);
    }
    return tiques * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  // Threads of the server now.
  long Threads() const {
    std::ifstream f("/proc/" + std::to_string(processo_->Pid()) + "/status");
    std::string l;
    while (std::getline(f, l)) {
      if (l.starts_with("Threads:")) return std::stol(l.substr(8));
    }
    return 0;
  }

 private:
  std::unique_ptr<plat::ProcessoFilho> processo_;
  Alvo alvo_;
};

// Counters of the kernel's TCP statistics (system-wide: other programs count too).
long ContadorTcp(const std::string& nome) {
  std::ifstream f("/proc/net/netstat");
  std::string nomes, valores;
  while (std::getline(f, nomes) && std::getline(f, valores)) {
    if (!nomes.starts_with("TcpExt:")) continue;
    std::istringstream n(nomes), v(valores);
    std::string a, b;
    while (n >> a && v >> b) {
      if (a == nome) return std::stol(b);
    }
  }
  return 0;
}

// "127.0.0.1:PORT" or "http://127.0.0.1:PORT/path": where the port is.
std::pair<std::size_t, std::size_t> PosicaoPorta(const std::string& endereco) {
  const std::string host = "127.0.0.1:";
  const auto p = endereco.find(host);
  if (p == std::string::npos) throw std::runtime_error("unexpected server address: " + endereco);
  const auto inicio = p + host.size();
  auto fim = inicio;
  while (fim < endereco.size() && std::isdigit(static_cast<unsigned char>(endereco[fim]))) ++fim;
  return {inicio, fim};
}
std::uint16_t PortaDoEndereco(const std::string& endereco) {
  const auto [inicio, fim] = PosicaoPorta(endereco);
  return static_cast<std::uint16_t>(std::stoi(endereco.substr(inicio, fim - inicio)));
}
std::string TroquePorta(std::string endereco, std::uint16_t porta) {
  const auto [inicio, fim] = PosicaoPorta(endereco);
  return endereco.replace(inicio, fim - inicio, std::to_string(porta));
}

struct Resultado {
  std::size_t sessoes = 0, erros = 0;
  int clientesIniciados = 0;
  double segundos = 0;
  std::vector<double> ms;  // each session's time
  std::string primeiroErro;
  double PorSegundo() const { return segundos > 0 ? static_cast<double>(sessoes) / segundos : 0; }
  double Percentil(double p) const {
    if (ms.empty()) return 0;
    std::vector<double> v = ms;
    const auto k = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
  }
};

// `clientes` threads run sessions back to back from one start signal until the
// time is up or the session budget is spent; the time runs until the last
// session in flight ends.
Resultado Rode(int clientes, const Opcoes& o, const std::function<void()>& sessao) {
  Resultado r;
  std::mutex trava;
  std::condition_variable sinal;
  bool largada = false;
  std::atomic<std::size_t> reservadas{0};
  Relogio::time_point inicio, prazo;
  std::vector<std::thread> linhas;
  auto corpo = [&] {
    {
      std::unique_lock<std::mutex> g(trava);
      sinal.wait(g, [&] { return largada; });
    }
    std::vector<double> meus;
    std::size_t erros = 0;
    std::string erro;
    while (Relogio::now() < prazo && reservadas.fetch_add(1) < o.sessoes) {
      const auto t0 = Relogio::now();
      try {
        sessao();
        meus.push_back(std::chrono::duration<double, std::milli>(Relogio::now() - t0).count());
      } catch (const std::exception& e) {
        ++erros;
        if (erro.empty()) erro = e.what();
      }
    }
    std::lock_guard<std::mutex> g(trava);
    r.ms.insert(r.ms.end(), meus.begin(), meus.end());
    r.erros += erros;
    if (r.primeiroErro.empty()) r.primeiroErro = erro;
  };
  try {
    for (int i = 0; i < clientes; ++i) linhas.emplace_back(corpo);
  } catch (const std::system_error& e) {
    // Fewer clients than asked: said in the table, not hidden.
    r.primeiroErro = std::string("could not start every client thread: ") + e.what();
  }
  r.clientesIniciados = static_cast<int>(linhas.size());
  {
    std::lock_guard<std::mutex> g(trava);
    inicio = Relogio::now();
    prazo = inicio + std::chrono::duration_cast<Relogio::duration>(std::chrono::duration<double>(o.segundos));
    largada = true;
  }
  sinal.notify_all();
  for (auto& l : linhas) l.join();
  r.segundos = std::chrono::duration<double>(Relogio::now() - inicio).count();
  r.sessoes = r.ms.size();
  return r;
}

// 512 clients with the echo server in this process need more descriptors than
// the usual 1024; the children (the server) inherit the raised limit.
void ElevaLimiteDescritores() {
  rlimit l{};
  if (getrlimit(RLIMIT_NOFILE, &l) != 0) return;
  const rlim_t alvo = std::min<rlim_t>(l.rlim_max, 65536);
  if (l.rlim_cur < alvo) {
    l.rlim_cur = alvo;
    if (setrlimit(RLIMIT_NOFILE, &l) != 0) std::cerr << "could not raise the descriptor limit\n";
  }
}

std::vector<std::string> Separe(const std::string& texto) {
  std::vector<std::string> v;
  std::stringstream s(texto);
  std::string p;
  while (std::getline(s, p, ',')) {
    if (!p.empty()) v.push_back(p);
  }
  return v;
}

const char* kAjuda =
    "Usage: carga_bench [--segundos S] [--sessoes N] [--clientes 1,16,128,512] [--tipos ip,ips,http]\n"
    "                   [--servidor PATH] [--detalhes]\n"
    "Starts vqAppServer on 127.0.0.1 with a 1,000-row requirement table and runs simulated loaders\n"
    "against it, per kind and number of concurrent clients, for S seconds (default 2) or N sessions\n"
    "(default 200000) per measurement, each beside bare echo servers moving the same bytes.\n"
    "--detalhes prints the round trips of one session of each kind.\n";

Opcoes LeiaOpcoes(int argc, char** argv) {
  Opcoes o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto valor = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::cout << kAjuda;
      std::exit(0);
    } else if (a == "--segundos") {
      o.segundos = std::stod(valor());
      if (!(o.segundos > 0 && o.segundos <= 600)) throw std::invalid_argument("--segundos: from 0 to 600");
    } else if (a == "--sessoes") {
      o.sessoes = std::stoul(valor());
      if (o.sessoes == 0) throw std::invalid_argument("--sessoes: at least 1");
    } else if (a == "--clientes") {
      o.clientes.clear();
      for (const auto& c : Separe(valor())) {
        const int n = std::stoi(c);
        if (n < 1 || n > 4096) throw std::invalid_argument("--clientes: each from 1 to 4096");
        o.clientes.push_back(n);
      }
    } else if (a == "--tipos") {
      o.tipos.clear();
      for (const auto& t : Separe(valor())) {
        if (t == "ip") o.tipos.push_back(Tipo::IP);
        else if (t == "ips") o.tipos.push_back(Tipo::IPS);
        else if (t == "http") o.tipos.push_back(Tipo::HTTP);
        else throw std::invalid_argument("--tipos: ip, ips or http, not \"" + t + "\"");
      }
    } else if (a == "--detalhes") {
      o.detalhes = true;
    } else if (a == "--servidor") {
      o.servidor = valor();
    } else {
      throw std::invalid_argument("unknown option: " + a);
    }
  }
  if (o.clientes.empty() || o.tipos.empty()) throw std::invalid_argument("nothing to measure");
  return o;
}

struct Linha {
  Tipo tipo;
  int clientes;
  Resultado servidor, eco;
  long picoKiB = 0;
  long threads = 0;
  double cpuMsPorSessao = 0;
  long retransmissoesSyn = 0;  // during the server's measurement
};

void ImprimaLinha(const Linha& l) {
  const double razao = l.eco.PorSegundo() > 0 ? l.servidor.PorSegundo() / l.eco.PorSegundo() : 0;
  std::printf("%-5s %7d %8.1f %8.2f %8.2f %7.1f %6zu %8.1f %7ld %8.2f %6ld %8.1f %8.2f %8.2f %6.2f\n",
              NomeTipo(l.tipo), l.clientes, l.servidor.PorSegundo(), l.servidor.Percentil(0.5),
              l.servidor.Percentil(0.99),
              l.servidor.Percentil(0.5) > 0 ? l.servidor.Percentil(0.99) / l.servidor.Percentil(0.5) : 0,
              l.servidor.erros, static_cast<double>(l.picoKiB) / 1024.0, l.threads, l.cpuMsPorSessao,
              l.retransmissoesSyn, l.eco.PorSegundo(), l.eco.Percentil(0.5), l.eco.Percentil(0.99), razao);
  std::fflush(stdout);
  for (const auto* r : {&l.servidor, &l.eco}) {
    if (!r->primeiroErro.empty()) {
      std::printf("      %s: %zu failed sessions, first: %s\n", r == &l.servidor ? "vqAppServer" : "echo", r->erros,
                  r->primeiroErro.c_str());
    }
    if (r->clientesIniciados != l.clientes) {
      std::printf("      only %d of %d clients started\n", r->clientesIniciados, l.clientes);
    }
  }
}

// The targets, each said met or not for the rows that were measured.
// Exit status 0 either way: a benchmark reports, it does not judge the build.
int Metas(const std::vector<Linha>& linhas) {
  std::printf("\ntargets:\n");
  for (const auto& l : linhas) {
    if (l.tipo == Tipo::IP && l.clientes == 128) {
      const double razao = l.eco.PorSegundo() > 0 ? l.servidor.PorSegundo() / l.eco.PorSegundo() : 0;
      std::printf("  ip, 128 clients: %.2fx the echo's sessions/s (at least 0.5x): %s\n", razao,
                  razao >= 0.5 ? "met" : "NOT met");
    }
  }
  for (const auto& l : linhas) {
    const double p50 = l.servidor.Percentil(0.5), p99 = l.servidor.Percentil(0.99);
    std::printf("  %s, %d clients: p99 %.1f ms = %.1fx p50 (under 10x): %s\n", NomeTipo(l.tipo), l.clientes, p99,
                p50 > 0 ? p99 / p50 : 0, p50 > 0 && p99 < 10 * p50 ? "met" : "NOT met");
  }
  for (const auto& l : linhas) {
    if (l.clientes == 512) {
      const double mib = static_cast<double>(l.picoKiB) / 1024.0;
      std::printf("  %s, 512 clients: server peak RSS %.1f MiB (under 64): %s\n", NomeTipo(l.tipo), mib,
                  mib < 64 ? "met" : "NOT met");
    }
  }
  for (const auto& l : linhas) {
    if (l.servidor.erros > 0 || l.eco.erros > 0) {
      std::printf("  %s, %d clients: %zu failed sessions (echo %zu)\n", NomeTipo(l.tipo), l.clientes,
                  l.servidor.erros, l.eco.erros);
    }
  }
  return 0;
}

int Principal(const Opcoes& o) {
  ElevaLimiteDescritores();
  vqtest::PastaTemporaria pasta;
  const std::string tabela = TabelaRequisitos();
  plat::CrieDiretorios(pasta / "requisitos");
  plat::EscrevaArquivoInteiro(pasta / ("requisitos/" + std::to_string(kSistema) + ".txt"), tabela);
  plat::EscrevaArquivoInteiro(pasta / "vqAppServer.ini",
                              std::string("[Seguranca]\r\nFraseCriptografia=") + kFrase + "\r\n");
  vq::DefinaFraseCriptografia(kFrase);
  const Estacao estacao;

  std::printf("carga_bench: %zu-byte requirement table (%d rows), %.1f s per measurement, on %u cores\n",
              tabela.size(), kLinhas, o.segundos, std::thread::hardware_concurrency());
  int numero = 0;
  std::vector<Linha> linhas;
  for (const Tipo tipo : o.tipos) {
    // The pattern of one real session of this kind, for the echo reference.
    Roteiro roteiro;
    {
      Servidor s(o, pasta, tipo, ++numero);
      Alvo alvo = s.AlvoCarga();
      Gravador gravador(PortaDoEndereco(alvo.endereco));
      alvo.endereco = TroquePorta(alvo.endereco, gravador.Porta());
      const std::size_t n = SessaoCarregador(alvo, estacao);
      if (n != tabela.size()) throw std::runtime_error("the requirement text came with a wrong length");
      roteiro = gravador.Conclua();
    }
    std::printf("\n%s: one session = %zu connections, %zu round trips, %zu bytes sent, %zu bytes received\n",
                NomeTipo(tipo), roteiro.size(), Trocas(roteiro), BytesEnviados(roteiro), BytesRecebidos(roteiro));
    const ProtocoloEco protocolo = tipo == Tipo::HTTP ? ProtocoloEco::Http : ProtocoloEco::Tcp;
    const RoteiroEco eco = MonteRoteiroEco(roteiro, protocolo);
    if (o.detalhes) std::printf("  vqAppServer: %s\n", Descreva(roteiro).c_str());
    {
      // The echo's own session, recorded the same way, must show the same pattern.
      ServidorEco servidorEco(protocolo);
      Gravador gravador(servidorEco.Porta());
      SessaoEco(eco, gravador.Porta());
      const Roteiro copia = gravador.Conclua();
      if (o.detalhes) std::printf("  echo:        %s\n", Descreva(copia).c_str());
      if (copia != roteiro) {
        std::printf("  the echo's pattern differs from the session's:\n    %s\n    %s\n", Descreva(roteiro).c_str(),
                    Descreva(copia).c_str());
      }
    }
    std::printf("%-5s %7s %8s %8s %8s %7s %6s %8s %7s %8s %6s %8s %8s %8s %6s\n", "kind", "clients", "sess/s",
                "p50 ms", "p99 ms", "p99/p50", "errors", "RSS MiB", "threads", "CPU ms/s", "SYN rt", "echo s/s",
                "echo p50", "echo p99", "ratio");
    for (const int clientes : o.clientes) {
      Linha l{tipo, clientes, {}, {}};
      {
        // A fresh server per row, so that its peak memory belongs to this row.
        Servidor s(o, pasta, tipo, ++numero);
        const Alvo alvo = s.AlvoCarga();
        SessaoCarregador(alvo, estacao);  // warm: libraries loaded, table in the page cache
        // The server's threads, sampled while the load runs.
        std::atomic<long> threads{0};
        const double cpuAntes = s.CpuMs();
        const long synAntes = ContadorTcp("TCPSynRetrans");
        {
          std::jthread amostra([&](std::stop_token parar) {
            while (!parar.stop_requested()) {
              threads = std::max(threads.load(), s.Threads());
              plat::Durma(20);
            }
          });
          l.servidor = Rode(clientes, o, [&] {
            if (SessaoCarregador(alvo, estacao) != tabela.size()) throw std::runtime_error("wrong requirement length");
          });
        }
        l.retransmissoesSyn = ContadorTcp("TCPSynRetrans") - synAntes;
        if (l.servidor.sessoes > 0) l.cpuMsPorSessao = (s.CpuMs() - cpuAntes) / static_cast<double>(l.servidor.sessoes);
        l.picoKiB = s.PicoKiB();
        l.threads = threads;
      }
      {
        ServidorEco servidorEco(protocolo);
        const std::uint16_t porta = servidorEco.Porta();
        SessaoEco(eco, porta);
        l.eco = Rode(clientes, o, [&] { SessaoEco(eco, porta); });
      }
      ImprimaLinha(l);
      linhas.push_back(std::move(l));
    }
  }
  return Metas(linhas);
}

}  // namespace
}  // namespace carga

int main(int argc, char** argv) {
  try {
    return carga::Principal(carga::LeiaOpcoes(argc, argv));
  } catch (const std::invalid_argument& e) {
    std::cerr << "carga_bench: " << e.what() << "\n" << carga::kAjuda;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "carga_bench: " << e.what() << "\n";
    return 1;
  }
}
