// Late-bound calls over loopback sockets (plain and enciphered) against a
// bare TCP echo of the same byte count, measured in the same run.
//
// A late-bound call by name is two round trips (member lookup, then invoke);
// the counters give calls and round trips per second. BM_RazaoChamadaEco
// interleaves both and gives the ratio directly; the summary at the end
// compares the separate runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "transport/uvqAutomacao.h"
#include "transport/uvqCryptoSocket.h"
#include "transport/uvqDataBlockInterpreter.h"
#include "transport/uvqSCONNECT.h"
#include "transport/uvqServidorSocket.h"

namespace {

using namespace vq;

const char* const kClsid = "{B3A1C2D4-0000-4000-8000-00000000BE4C}";
const std::string kTexto = "texto curto";

class Eco : public TObjetoAutomacao {
 public:
  Eco() {
    RegistreMetodo("Eco", [](Argumentos& a) { return a[0]; });
  }
};

void Registre() {
  RegistreClasse({kClsid, "vqBench.Eco", true, false, true, false, false,
                  [] { return PDespacho(std::make_shared<Eco>()); }});
}

// Bytes of the invoke request for Eco(kTexto): what the echo sends each way.
std::size_t TamanhoPedido() {
  TDataBlockInterpreter i(nullptr, "");
  TDataBlock b;
  for (const Variante& v : {Variante(std::int32_t{0}), Variante(std::int32_t{1}), Variante(std::int32_t{1}),
                            Variante(true), Variante(std::int32_t{1}), Variante(std::int32_t{0}), Variante(kTexto)})
    i.WriteVariant(v, b);
  return b.AsStream().size();
}

// Reads exactly n bytes; false when the peer closed or went silent.
bool RecebaTudo(plat::Socket& c, char* buf, std::size_t n) {
  for (std::size_t lidos = 0; lidos < n;) {
    const auto r = c.RecebaAte(buf + lidos, n - lidos, 10000);
    if (!r || *r == 0) return false;
    lidos += *r;
  }
  return true;
}

// The echo peer: sends every n-byte request back until the client leaves.
std::thread InicieEco(plat::Socket& escuta, std::size_t n) {
  return std::thread([&escuta, n] {
    plat::Socket c = escuta.Aceite(10000);
    std::vector<char> buf(n);
    while (c.Aberto() && RecebaTudo(c, buf.data(), n)) c.EnvieTudo(buf.data(), n);
  });
}

void Conecte(TSocketConnection& c, std::uint16_t porta, bool cifrado) {
  c.SetAddress("127.0.0.1:" + std::to_string(porta));
  c.SetServerGUID(kClsid);
  c.SetSupportCallbacks(false);
  c.SetCriptografia(cifrado);
  c.SetConnected(true);
}

void BM_EcoTCP(benchmark::State& state) {
  const std::size_t n = TamanhoPedido();
  plat::Socket escuta = plat::EscuteTCP(plat::kIPv4Loopback, 0);
  std::thread servidor = InicieEco(escuta, n);
  {
    plat::Socket c = plat::ConecteTCP(plat::kIPv4Loopback, escuta.PortaLocal(), 5000);
    std::vector<char> buf(n, 'x');
    for (auto _ : state) {
      c.EnvieTudo(buf.data(), n);
      if (!RecebaTudo(c, buf.data(), n)) {
        state.SkipWithError("echo peer went away");
        break;
      }
    }
  }
  servidor.join();
  state.counters["idas_e_voltas/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                         benchmark::Counter::kIsRate);
  state.SetLabel(std::to_string(n) + " bytes");
}

void BM_ChamadaTardia(benchmark::State& state) {
  const bool cifrado = state.range(0) != 0;
  Registre();
  if (cifrado) DefinaFraseCriptografia("frase do benchmark do socket criptografado");
  TServidorSocket::Opcoes o;
  o.criptografia = cifrado;
  TServidorSocket servidor(o);
  servidor.Inicie();
  {
    TSocketConnection c;
    Conecte(c, servidor.Porta(), cifrado);
    const Variante app = c.AppServer();
    for (auto _ : state) {
      Variante r = Chame(app, "Eco", {kTexto});
      benchmark::DoNotOptimize(r);
    }
  }
  servidor.Pare();
  if (cifrado) LimpeFraseCriptografia();
  const double chamadas = static_cast<double>(state.iterations());
  state.counters["chamadas/s"] = benchmark::Counter(chamadas, benchmark::Counter::kIsRate);
  state.counters["idas_e_voltas/s"] = benchmark::Counter(2 * chamadas, benchmark::Counter::kIsRate);
  state.SetLabel(cifrado ? "socket criptografado" : "socket");
}

// Both measured in alternating short bursts over the same period, so that
// a busy machine slows both alike: "razao" is the median over the bursts of
// the ratio of round trips per second of the late-bound calls to those of the
// echo ("razao_total": the same over the whole run).
void BM_RazaoChamadaEco(benchmark::State& state) {
  const bool cifrado = state.range(0) != 0;
  Registre();
  if (cifrado) DefinaFraseCriptografia("frase do benchmark do socket criptografado");
  const std::size_t n = TamanhoPedido();

  plat::Socket escuta = plat::EscuteTCP(plat::kIPv4Loopback, 0);
  std::thread eco = InicieEco(escuta, n);
  TServidorSocket::Opcoes o;
  o.criptografia = cifrado;
  TServidorSocket servidor(o);
  servidor.Inicie();

  double segundosEco = 0, segundosChamadas = 0;
  std::vector<double> razoes;
  std::int64_t voltasEco = 0, voltasChamadas = 0;
  {
    plat::Socket c = plat::ConecteTCP(plat::kIPv4Loopback, escuta.PortaLocal(), 5000);
    std::vector<char> buf(n, 'x');
    TSocketConnection conexao;
    Conecte(conexao, servidor.Porta(), cifrado);
    const Variante app = conexao.AppServer();
    using Relogio = std::chrono::steady_clock;
    for (auto _ : state) {
      const auto t0 = Relogio::now();
      bool respondeu = true;
      for (int k = 0; k < 20 && respondeu; ++k) {
        c.EnvieTudo(buf.data(), n);
        respondeu = RecebaTudo(c, buf.data(), n);
      }
      if (!respondeu) {
        state.SkipWithError("echo peer went away");
        break;
      }
      const auto t1 = Relogio::now();
      for (int k = 0; k < 10; ++k) {
        Variante r = Chame(app, "Eco", {kTexto});
        benchmark::DoNotOptimize(r);
      }
      const auto t2 = Relogio::now();
      const double te = std::chrono::duration<double>(t1 - t0).count();
      const double tc = std::chrono::duration<double>(t2 - t1).count();
      segundosEco += te;
      segundosChamadas += tc;
      // Same number of round trips in both bursts: the ratio of rates is te/tc.
      if (tc > 0) razoes.push_back(te / tc);
      voltasEco += 20;
      voltasChamadas += 20;
    }
  }
  servidor.Pare();
  eco.join();
  if (cifrado) LimpeFraseCriptografia();
  if (segundosEco > 0 && segundosChamadas > 0) {
    const double taxaEco = static_cast<double>(voltasEco) / segundosEco;
    const double taxaChamadas = static_cast<double>(voltasChamadas) / segundosChamadas;
    state.counters["eco_voltas/s"] = taxaEco;
    state.counters["chamadas_voltas/s"] = taxaChamadas;
    state.counters["razao_total"] = taxaChamadas / taxaEco;
    // The median of the bursts: a burst that lost the processor counts once.
    if (!razoes.empty()) {
      std::nth_element(razoes.begin(), razoes.begin() + static_cast<std::ptrdiff_t>(razoes.size() / 2), razoes.end());
      state.counters["razao"] = razoes[razoes.size() / 2];
    }
  }
  state.SetLabel(cifrado ? "socket criptografado" : "socket");
}

// A peer that floods one side with objects: the object references of one
// request (each becomes a proxy, released when the call ends), and the
// objects one connection stores in its table and releases again.
class Descarte : public ISendDataBlock {
 public:
  PDataBlock Send(const PDataBlock&, bool) override { return nullptr; }
};

void BM_ReferenciasNumPedido(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  TDataBlock pedido;
  pedido.SetSignature(CallSig | asInvoke);
  for (std::int32_t k = 0; k < n; ++k) {
    const std::int32_t valor[2] = {VT_DISPATCH, k};
    pedido.Write(valor, sizeof valor);
  }
  for (auto _ : state) {
    Descarte d;
    TDataBlockInterpreter i(&d, "");
    TDataBlock b;
    b.LoadFromBuffer(pedido.Buffer(), pedido.PayloadSize() + kTamanhoCabecalhoBloco, true);
    std::vector<Variante> proxies;
    proxies.reserve(static_cast<std::size_t>(n));
    unsigned flags = 0;
    for (std::int32_t k = 0; k < n; ++k) proxies.push_back(i.ReadVariant(flags, b));
    proxies.clear();
  }
  state.counters["objetos/s"] = benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}

void BM_ObjetosNumaConexao(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const Variante objeto(PDespacho(std::make_shared<Eco>()));
  for (auto _ : state) {
    Descarte d;
    TDataBlockInterpreter i(&d, "");
    for (std::int32_t k = 0; k < n; ++k) benchmark::DoNotOptimize(i.StoreLocalObject(objeto));
    for (std::int32_t k = 0; k < n; ++k) i.ReleaseLocalObject(k);
  }
  state.counters["objetos/s"] = benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}

BENCHMARK(BM_EcoTCP)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_ReferenciasNumPedido)->Arg(160000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ObjetosNumaConexao)->Arg(80000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RazaoChamadaEco)->Arg(0)->Arg(1)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ChamadaTardia)->Arg(0)->Arg(1)->MinTime(1.0)->UseRealTime();

// Keeps the round-trip rates to print the ratios after the run.
class Relator : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      // With repetitions only the means count.
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "mean") continue;
      auto it = r.counters.find("idas_e_voltas/s");
      if (it != r.counters.end()) taxas[r.run_name.function_name + "/" + r.run_name.args] = it->second.value;
    }
  }
  std::map<std::string, double> taxas;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Relator relator;
  benchmark::RunSpecifiedBenchmarks(&relator);
  const auto eco = relator.taxas.find("BM_EcoTCP/");
  if (eco != relator.taxas.end() && eco->second > 0) {
    for (const auto& [nome, taxa] : relator.taxas) {
      if (nome.rfind("BM_ChamadaTardia", 0) != 0) continue;
      std::printf("%s: %.2fx the round trips per second of the TCP echo (%.0f calls/s)\n", nome.c_str(),
                  taxa / eco->second, taxa / 2);
    }
  }
  benchmark::Shutdown();
  return 0;
}
