// The update decision over N requirements of action 1 with an N-record history
// and every destination file present, against calling stat on the N
// destination files. Run with 1,000 and 10,000 to see the growth. The decision
// reads its settings through a configuration reader that traces into the run
// log, as in the loader.
//
// The rounds free and rebuild a log of some 140,000 lines; glibc may hand that
// memory back between rounds and fault it in again in the next one. For the
// steady state of the computation alone run with
//   GLIBC_TUNABLES=glibc.malloc.trim_threshold=2000000000:glibc.malloc.mmap_threshold=33554432
//
// BM_DecisaoUmaPassagem runs one decision only, for instruction counts:
//   valgrind --tool=callgrind
//     --toggle-collect='vq::TvqUpdVerificacao::EhNecessarioAtualizarSistema*'
//     bench/decisao_bench --benchmark_filter=BM_DecisaoUmaPassagem
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "razoes.h"
#include "support/uvqUpdIni.h"
#include "support/uvqUpdLog.h"
#include "support/uvqUpdTexto.h"
#include "support/uvqUpdUtil.h"
#include "transfer/uvqUpdFileUtil.h"
#include "verification/uvqUpdVerificacao.h"
#include "vqtest.h"

namespace {

// A program folder with N destination files, the history and the requirement text.
struct Cenario {
  explicit Cenario(int n, bool comTamanhoData) {
    vq::plat::DefinaCaminhoExecutavel(pasta / "vqLoaderQX");
    const std::string computador = vq::MaiusculasAnsi(vq::NomeComputadorRede());
    std::string historico;
    for (int i = 0; i < n; ++i) {
      // Appended: GCC 12 at -O3 warns (-Wrestrict) on "x" + std::string.
      const std::string nome = std::string("f").append(std::to_string(100000 + i)).append(".bin");
      const std::string destino = pasta / ("app/" + nome);
      vqtest::GraveArquivo(destino, "conteudo " + nome);
      destinos.push_back(destino);
      std::string tm, dt;
      if (comTamanhoData) vq::PegueTamanhoDataArquivo(destino, tm, dt);
      historico += "7;" + computador + ";" + vq::MaiusculasAnsi(nome) + ";10;1;" + destino + ";" + tm + ";" + dt +
                   "\r\n";
      requisitos += "7;" + std::to_string(i) + ";" + nome + ";app\\;bin\\;10;1;/upd/;;;" +
                    (comTamanhoData ? "12345" : "0") + ";;;S;N;N\r\n";
    }
    vqtest::GraveArquivo(pasta / "log/vqExec.hst", historico);
    vqtest::GraveArquivo(pasta / "vqCFG.ini",
                         "[VQUPDATE]\r\nUsaNomeComputador=S\r\n[Servidor]\r\nGUIDServidor={0}\r\n");
  }
  ~Cenario() { vq::plat::DefinaCaminhoExecutavel(""); }

  vqtest::PastaTemporaria pasta;
  std::vector<std::string> destinos;
  std::string requisitos;
};

void BM_StatDosDestinos(benchmark::State& state) {
  Cenario c(static_cast<int>(state.range(0)), false);
  for (auto _ : state)
    for (const auto& d : c.destinos) benchmark::DoNotOptimize(vq::plat::Examine(d));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void Decida(benchmark::State& state, bool comTamanhoData) {
  Cenario c(static_cast<int>(state.range(0)), comTamanhoData);
  for (auto _ : state) {
    state.PauseTiming();
    auto log = std::make_unique<vq::TvqUpdLog>();
    vq::TvqUpdLog resultado;
    auto ini = std::make_unique<vq::TvqUpdIni>(log.get());
    auto v = std::make_unique<vq::TvqUpdVerificacao>(*log, resultado, 7, ini.get());
    state.ResumeTiming();
    if (v->EhNecessarioAtualizarSistema(c.requisitos, false, false)) state.SkipWithError("an update was needed");
    state.PauseTiming();
    v.reset();
    ini.reset();
    log.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// History lookup and control number, computer name; nuCRC "0".
void BM_Decisao(benchmark::State& state) { Decida(state, false); }
// The same, and recorded size and time compared with the file's (nuCRC set).
void BM_DecisaoComTamanhoData(benchmark::State& state) { Decida(state, true); }

// Creating the object (reading the history) and deciding.
void BM_LeituraDoHistoricoEDecisao(benchmark::State& state) {
  Cenario c(static_cast<int>(state.range(0)), false);
  for (auto _ : state) {
    vq::TvqUpdLog log, resultado;
    vq::TvqUpdIni ini(&log);
    vq::TvqUpdVerificacao v(log, resultado, 7, &ini);
    benchmark::DoNotOptimize(v.EhNecessarioAtualizarSistema(c.requisitos, false, false));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Stat passes and decisions taken in turns, so that a change of the load of the
// machine hits both alike. Every round gives the decision's time over the stat
// pass's; "razao" is the ratio of the summed times, "razao_min", "razao_mediana"
// and "razao_max" are taken over the rounds.
void RazaoIntercalada(benchmark::State& state, bool comTamanhoData) {
  Cenario c(static_cast<int>(state.range(0)), comTamanhoData);
  double stat = 0, decisao = 0;
  std::vector<double> razoes;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (const auto& d : c.destinos) benchmark::DoNotOptimize(vq::plat::Examine(d));
    auto t1 = std::chrono::steady_clock::now();
    double rodada = 0;
    {
      vq::TvqUpdLog log, resultado;
      vq::TvqUpdIni ini(&log);
      vq::TvqUpdVerificacao v(log, resultado, 7, &ini);
      auto t2 = std::chrono::steady_clock::now();
      if (v.EhNecessarioAtualizarSistema(c.requisitos, false, false)) state.SkipWithError("an update was needed");
      rodada = std::chrono::duration<double>(std::chrono::steady_clock::now() - t2).count();
    }
    const double rodadaStat = std::chrono::duration<double>(t1 - t0).count();
    stat += rodadaStat;
    decisao += rodada;
    razoes.push_back(rodada / rodadaStat);
  }
  state.counters["razao"] = decisao / stat;
  vqbench::PubliqueRazoes(state, std::move(razoes));
}
void BM_RazaoDecisao(benchmark::State& state) { RazaoIntercalada(state, false); }
void BM_RazaoDecisaoComTamanhoData(benchmark::State& state) { RazaoIntercalada(state, true); }

// One decision over 10,000 requirements, without and with size and time
// compared: the instructions counted inside it over 10,000 are those per file.
void BM_DecisaoUmaPassagem(benchmark::State& state) { Decida(state, false); }
void BM_DecisaoUmaPassagemComTamanhoData(benchmark::State& state) { Decida(state, true); }

BENCHMARK(BM_RazaoDecisao)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_RazaoDecisaoComTamanhoData)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_StatDosDestinos)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decisao)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecisaoComTamanhoData)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LeituraDoHistoricoEDecisao)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecisaoUmaPassagem)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecisaoUmaPassagemComTamanhoData)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
