// Load on the reference server: many simulated loaders at once against the
// vqAppServer program on loopback, each connecting, logging in, fetching a
// 1,000-row requirement table and disconnecting, over the plain socket, the
// encrypted socket and HTTP; beside each figure, bare echo servers moving the
// same bytes in the same round trips in the same run.
//
//   carga_bench [--segundos S] [--sessoes N] [--clientes 1,16,128,512]
//               [--tipos ip,ips,http] [--servidor PATH] [--sem-replay] [--detalhes]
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
  double segundos = 1.5;          // per measurement
  std::size_t sessoes = 200000;   // at most, per measurement
  std::vector<int> clientes{1, 16, 128, 512};
  std::vector<Tipo> tipos{Tipo::IP, Tipo::IPS, Tipo::HTTP};
  std::string servidor = VQ_BINARY_DIR "/tools/vqAppServer/vqAppServer";
  bool detalhes = false;  // print the round trips of a session
  bool repeticao = true;  // also replay the recorded bytes (a load generator that costs next to nothing)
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

// The descriptor limit this process started with (ElevaLimiteDescritores).
rlim_t gLimiteOriginal = 0;

// While it lives, this process's descriptor limit is the one it started with
// (a child started meanwhile inherits that one).
class LimiteOriginal {
 public:
  explicit LimiteOriginal(rlim_t original) {
    if (original == 0 || getrlimit(RLIMIT_NOFILE, &antes_) != 0) return;
    rlimit l = antes_;
    l.rlim_cur = original;
    ativo_ = setrlimit(RLIMIT_NOFILE, &l) == 0;
  }
  ~LimiteOriginal() {
    if (ativo_) setrlimit(RLIMIT_NOFILE, &antes_);
  }
  LimiteOriginal(const LimiteOriginal&) = delete;
  LimiteOriginal& operator=(const LimiteOriginal&) = delete;

 private:
  rlimit antes_{};
  bool ativo_ = false;
};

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
    const LimiteOriginal limite(gLimiteOriginal);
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

// CPU time this process (the simulated loaders) has used so far, in milliseconds.
double CpuProprioMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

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
// the usual 1024. The server is started with the limit it would have had
// (LimiteOriginal), so that a limit it meets is seen, not hidden.

void ElevaLimiteDescritores() {
  rlimit l{};
  if (getrlimit(RLIMIT_NOFILE, &l) != 0) return;
  gLimiteOriginal = l.rlim_cur;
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
    "                   [--servidor PATH] [--sem-replay] [--detalhes]\n"
    "Starts vqAppServer on 127.0.0.1 with a 1,000-row requirement table and runs simulated loaders\n"
    "against it, per kind and number of concurrent clients, for S seconds (default 1.5) or N sessions\n"
    "(default 200000) per measurement, each beside bare echo servers moving the same bytes.\n"
    "Each measurement runs the project's own client code (\"loader\"), then replays the recorded bytes of\n"
    "one real session with a check of every reply's size (\"replay\"; --sem-replay leaves it out).\n"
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
    } else if (a == "--sem-replay") {
      o.repeticao = false;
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

// One measurement against a fresh vqAppServer (so that its peak memory
// belongs to this measurement alone).
struct Medida {
  Resultado r;
  long picoKiB = 0;
  long threads = 0;                  // the server's, at most, sampled
  double cpuMsPorSessao = 0;         // the server's
  double cpuClienteMsPorSessao = 0;  // the simulated loaders'
  long retransmissoesSyn = 0;        // connection attempts sent again (system-wide counter)
};

Medida MecaServidor(const Opcoes& o, const vqtest::PastaTemporaria& pasta, Tipo tipo, int numero, int clientes,
                    const std::function<void(const Alvo&)>& sessao) {
  Medida m;
  Servidor s(o, pasta, tipo, numero);
  const Alvo alvo = s.AlvoCarga();
  sessao(alvo);  // warm: libraries loaded, the table in the page cache
  std::atomic<long> threads{0};
  const double cpuAntes = s.CpuMs(), cpuClienteAntes = CpuProprioMs();
  const long synAntes = ContadorTcp("TCPSynRetrans");
  {
    std::jthread amostra([&](std::stop_token parar) {
      while (!parar.stop_requested()) {
        threads = std::max(threads.load(), s.Threads());
        plat::Durma(20);
      }
    });
    m.r = Rode(clientes, o, [&] { sessao(alvo); });
  }
  m.retransmissoesSyn = ContadorTcp("TCPSynRetrans") - synAntes;
  if (m.r.sessoes > 0) {
    const auto n = static_cast<double>(m.r.sessoes);
    m.cpuMsPorSessao = (s.CpuMs() - cpuAntes) / n;
    m.cpuClienteMsPorSessao = (CpuProprioMs() - cpuClienteAntes) / n;
  }
  m.picoKiB = s.PicoKiB();
  m.threads = threads;
  return m;
}

struct Linha {
  Tipo tipo;
  int clientes;
  Medida carregador;                 // the project's client code
  std::optional<Medida> repeticao;   // the recorded bytes replayed
  Resultado eco;
  double Razao(const Medida& m) const { return eco.PorSegundo() > 0 ? m.r.PorSegundo() / eco.PorSegundo() : 0; }
};

void ImprimaCabecalho() {
  std::printf("%-5s %7s %-6s %8s %8s %8s %7s %6s %8s %7s %7s %7s %6s %8s %8s %8s %6s\n", "kind", "clients", "client",
              "sess/s", "p50 ms", "p99 ms", "p99/p50", "errors", "RSS MiB", "threads", "srv CPU", "cli CPU", "SYN rt",
              "echo s/s", "echo p50", "echo p99", "ratio");
}

void ImprimaMedida(const Linha& l, const Medida& m, const char* cliente) {
  const double p50 = m.r.Percentil(0.5), p99 = m.r.Percentil(0.99);
  std::printf("%-5s %7d %-6s %8.1f %8.2f %8.2f %7.1f %6zu %8.1f %7ld %7.2f %7.2f %6ld %8.1f %8.2f %8.2f %6.2f\n",
              NomeTipo(l.tipo), l.clientes, cliente, m.r.PorSegundo(), p50, p99, p50 > 0 ? p99 / p50 : 0, m.r.erros,
              static_cast<double>(m.picoKiB) / 1024.0, m.threads, m.cpuMsPorSessao, m.cpuClienteMsPorSessao,
              m.retransmissoesSyn, l.eco.PorSegundo(), l.eco.Percentil(0.5), l.eco.Percentil(0.99), l.Razao(m));
  if (!m.r.primeiroErro.empty()) {
    std::printf("      %zu failed sessions, first: %s\n", m.r.erros, m.r.primeiroErro.c_str());
  }
  if (m.r.clientesIniciados != l.clientes) std::printf("      only %d of %d clients started\n", m.r.clientesIniciados, l.clientes);
}

void ImprimaLinha(const Linha& l) {
  ImprimaMedida(l, l.carregador, "loader");
  if (l.repeticao) ImprimaMedida(l, *l.repeticao, "replay");
  if (!l.eco.primeiroErro.empty()) {
    std::printf("      echo: %zu failed sessions, first: %s\n", l.eco.erros, l.eco.primeiroErro.c_str());
  }
  std::fflush(stdout);
}

// The targets, each said met or not for the rows that were measured.
// Exit status 0 either way: a benchmark reports, it does not judge the build.
int Metas(const std::vector<Linha>& linhas) {
  std::printf("\ntargets:\n");
  auto medidas = [](const Linha& l) {
    std::vector<std::pair<const char*, const Medida*>> v{{"loader", &l.carregador}};
    if (l.repeticao) v.emplace_back("replay", &*l.repeticao);
    return v;
  };
  for (const auto& l : linhas) {
    if (l.tipo != Tipo::IP || l.clientes != 128) continue;
    for (const auto& [nome, m] : medidas(l)) {
      std::printf("  ip, 128 clients, %s: %.2fx the echo's sessions/s (at least 0.5x): %s\n", nome, l.Razao(*m),
                  l.Razao(*m) >= 0.5 ? "met" : "NOT met");
    }
  }
  for (const auto& l : linhas) {
    for (const auto& [nome, m] : medidas(l)) {
      const double p50 = m->r.Percentil(0.5), p99 = m->r.Percentil(0.99);
      std::printf("  %s, %d clients, %s: p99 %.1f ms = %.1fx p50 (under 10x): %s\n", NomeTipo(l.tipo), l.clientes,
                  nome, p99, p50 > 0 ? p99 / p50 : 0, p50 > 0 && p99 < 10 * p50 ? "met" : "NOT met");
    }
  }
  for (const auto& l : linhas) {
    if (l.clientes != 512) continue;
    for (const auto& [nome, m] : medidas(l)) {
      const double mib = static_cast<double>(m->picoKiB) / 1024.0;
      std::printf("  %s, 512 clients, %s: server peak RSS %.1f MiB (under 64): %s\n", NomeTipo(l.tipo), nome, mib,
                  mib < 64 ? "met" : "NOT met");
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
  auto sessaoCarregador = [&](const Alvo& alvo) {
    if (SessaoCarregador(alvo, estacao) != tabela.size()) throw std::runtime_error("wrong requirement length");
  };

  std::printf("carga_bench: %zu-byte requirement table (%d rows), %.1f s per measurement, on %u cores\n",
              tabela.size(), kLinhas, o.segundos, std::thread::hardware_concurrency());
  int numero = 0;
  std::vector<Linha> linhas;
  for (const Tipo tipo : o.tipos) {
    // The pattern and the bytes of one real session of this kind.
    Roteiro roteiro;
    std::optional<RoteiroEco> repeticao;
    {
      Servidor s(o, pasta, tipo, ++numero);
      {
        Alvo alvo = s.AlvoCarga();
        Gravador gravador(PortaDoEndereco(alvo.endereco));
        alvo.endereco = TroquePorta(alvo.endereco, gravador.Porta());
        sessaoCarregador(alvo);
        roteiro = gravador.Conclua();
      }
      if (o.repeticao) {
        // The replay counts only when the server answers it, twice in a row, exactly
        // as it answered the loader.
        RoteiroEco r = MonteRepeticao(roteiro);
        std::string erro;
        for (int vez = 1; vez <= 2 && erro.empty(); ++vez) {
          Gravador gravador(PortaDoEndereco(s.AlvoCarga().endereco));
          try {
            SessaoEco(r, gravador.Porta());
          } catch (const std::exception& e) {
            erro = std::string("replay ") + std::to_string(vez) + ": " + e.what();
          }
          const Roteiro copia = gravador.Conclua();
          if (erro.empty() && copia != roteiro) erro = "replay " + std::to_string(vez) + ": " + Descreva(copia);
        }
        if (erro.empty()) {
          // And two at once: the bytes must carry no identity that one session may hold at a time.
          const std::uint16_t porta = PortaDoEndereco(s.AlvoCarga().endereco);
          std::string erros[2];
          {
            std::jthread outra([&] {
              try {
                SessaoEco(r, porta);
              } catch (const std::exception& e) {
                erros[1] = e.what();
              }
            });
            try {
              SessaoEco(r, porta);
            } catch (const std::exception& e) {
              erros[0] = e.what();
            }
          }
          for (const auto& e : erros) {
            if (erro.empty() && !e.empty()) erro = "two replays at once: " + e;
          }
        }
        if (erro.empty()) {
          repeticao = std::move(r);
        } else {
          std::printf("\n%s: the recorded bytes are not answered alike when replayed, no replay rows (%s)\n",
                      NomeTipo(tipo), erro.c_str());
        }
      }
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
    ImprimaCabecalho();
    for (const int clientes : o.clientes) {
      Linha l{tipo, clientes, {}, {}, {}};
      l.carregador = MecaServidor(o, pasta, tipo, ++numero, clientes, sessaoCarregador);
      if (repeticao) {
        l.repeticao = MecaServidor(o, pasta, tipo, ++numero, clientes, [&](const Alvo& alvo) {
          SessaoEco(*repeticao, PortaDoEndereco(alvo.endereco));
        });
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
