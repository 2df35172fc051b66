// A whole run of the built loader (headless) over an up-to-date installation of
// 1,000 files against the reference server on loopback, next to the steps it
// cannot avoid, measured in the same run: starting a process, one connection
// with the remote calls of the requirements, one stat per file. The loader is
// measured as built and stripped of debug information (as it would be shipped):
// it reads its own file for its version.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

#include "loader/uvqUpdRequisitos.h"
#include "platform/platform.h"
#include "razoes.h"
#include "support/uvqUpdIni.h"
#include "support/uvqUpdLog.h"
#include "support/uvqUpdTexto.h"
#include "support/uvqUpdUtil.h"
#include "uvqAppServer.h"
#include "vqtest.h"

namespace {

using namespace vq;

constexpr int kArquivos = 1000;
constexpr int kSistema = 7;
// Static: the physical limit of a run with its arguments, "hello world" without.
constexpr const char* kLimiteFisico = VQ_BINARY_DIR "/bench/limite_fisico";

// One installation: the loader, the client and the executor (tiny scripts),
// 1,000 files and a history that says every file is current.
void MonteInstalacao(const std::string& inst, const std::string& loaderOrigem, std::vector<std::string>& arquivos,
                     int quantos = kArquivos) {
  plat::CrieDiretorios(inst + "/bin");
  plat::CrieDiretorios(inst + "/log");
  if (plat::CopieArquivo(loaderOrigem, inst + "/vqLoaderQX") != 0) throw std::runtime_error("build vqLoaderQX first");
  const std::string script = "#!/bin/sh\nexit 0\n";
  plat::EscrevaArquivoInteiro(inst + "/VQLOADERQXAPP", script);
  plat::EscrevaArquivoInteiro(inst + "/vqExec", script);
  plat::TorneExecutavel(inst + "/VQLOADERQXAPP");
  plat::TorneExecutavel(inst + "/vqExec");
  const std::string computador = MaiusculasAnsi(NomeComputadorRede());
  std::string historico = "7;" + computador + ";VQEXEC;1;1;;;\r\n";
  char nome[32];
  for (int i = 0; i < quantos; ++i) {
    std::snprintf(nome, sizeof nome, "f%04d.dat", i);
    arquivos.push_back(inst + "/bin/" + nome);
    plat::EscrevaArquivoInteiro(arquivos.back(), std::string(64 + i % 512, 'x'));
    historico += "7;" + computador + ";" + MaiusculasAnsi(nome) + ";" + std::to_string(100 + i) + ";1;;;\r\n";
  }
  plat::EscrevaArquivoInteiro(inst + "/log/vqExec.hst", historico);
}

struct Ambiente {
  vqtest::PastaTemporaria pasta;
  std::string run = pasta / "run";
  // As built (with debug information) and as shipped (stripped).
  std::string inst[2] = {pasta / "inst", pasta / "inst-strip"};
  // Nothing to check: [VQUPDATE] PodeAtualizar=N.
  std::string instN = pasta / "inst-n";
  // The list of installed files for the physical-limit program.
  std::string lista = pasta / "arquivos.txt";
  int porta = 0;
  std::unique_ptr<appserver::TvqAppServer> servidor;
  std::vector<std::string> arquivos;

  Ambiente() {
    plat::CrieDiretorios(run);
    plat::CrieDiretorios(pasta / "req");
    std::string requisitos = "7;0;vqExec;;;1;1;;;;;;;S;N;N\r\n";
    char nome[32];
    for (int i = 0; i < kArquivos; ++i) {
      std::snprintf(nome, sizeof nome, "f%04d.dat", i);
      requisitos += "7;" + std::to_string(i + 1) + ";" + nome + ";bin/;bin/;" + std::to_string(100 + i) +
                    ";1;/nowhere/;;;;;;S;N;N\r\n";
    }
    plat::EscrevaArquivoInteiro(pasta / "req/7.txt", requisitos);
    appserver::Configuracao c;
    c.pastaRequisitos = pasta / "req";
    appserver::Escuta e;
    e.portaIP = 0;
    servidor = std::make_unique<appserver::TvqAppServer>(c, e);
    servidor->Inicie();

    std::vector<std::string> outros;
    MonteInstalacao(inst[0], VQ_BINARY_DIR "/src/vqLoaderQX", arquivos);
    MonteInstalacao(inst[1], VQ_BINARY_DIR "/src/vqLoaderQX", outros);
    plat::ProcessoFilho strip("strip", {"--strip-debug", inst[1] + "/vqLoaderQX"});
    strip.Espere(60000);
    for (const auto& i : inst)
      plat::EscrevaArquivoInteiro(i + "/vqCFG.ini", "[VQUPDATE]\r\nCdSistema=7\r\n[Servidor]\r\nGUIDServidor=" + c.guid +
                                                        "\r\nenderecoIP=" + servidor->EnderecoIP().substr(3) + "\r\n");
    MonteInstalacao(instN, VQ_BINARY_DIR "/src/vqLoaderQX", outros, 0);
    // The client is the static program, so starting it costs what starting a program must.
    plat::CopieArquivo(kLimiteFisico, instN + "/VQLOADERQXAPP");
    plat::EscrevaArquivoInteiro(instN + "/vqCFG.ini", "[VQUPDATE]\r\nCdSistema=7\r\nPodeAtualizar=N\r\n");
    std::string texto;
    for (const auto& f : arquivos) texto += f + "\n";
    plat::EscrevaArquivoInteiro(lista, texto);
    const std::string ip = servidor->EnderecoIP();
    porta = std::stoi(ip.substr(ip.rfind(':') + 1));
  }
  static Ambiente& Um() {
    static Ambiente a;
    return a;
  }
};

plat::ProcessoFilho::Opcoes OpcoesLoader(const Ambiente& a) {
  plat::ProcessoFilho::Opcoes op;
  op.remover = {"DISPLAY"};
  op.ambiente = {"XDG_RUNTIME_DIR=" + a.run};
  op.saida = "/dev/null";
  op.erros = "/dev/null";
  return op;
}

// The whole run: start, configuration, connection and requirements, wait
// check, 1,000 decisions against the history and the disk, start of the client.
// Argument 0: the program as built; 1: stripped of debug information.
void BM_ExecucaoCompletaAtualizada(benchmark::State& state) {
  Ambiente& a = Ambiente::Um();
  const std::string& inst = a.inst[state.range(0)];
  long pico = 0;
  for (auto _ : state) {
    plat::ProcessoFilho loader(inst + "/vqLoaderQX", {}, OpcoesLoader(a));
    auto status = loader.Espere(120000);
    if (status != std::optional<int>(0)) {
      state.SkipWithError("the loader did not end with status 0");
      break;
    }
    pico = std::max(pico, loader.MemoriaPicoKiB());
    // The log grows by one run each time; keep it from skewing later runs.
    plat::Apague(inst + "/log/vqVerify.log");
  }
  state.counters["peak_KiB"] = static_cast<double>(pico);
}
BENCHMARK(BM_ExecucaoCompletaAtualizada)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The same program ended right after its start (another loader holds the
// marker): process start, start-up objects and the saved log.
void BM_LoaderSegundaInstancia(benchmark::State& state) {
  Ambiente& a = Ambiente::Um();
  const std::string& inst = a.inst[state.range(0)];
  plat::DefinaVariavelAmbiente("XDG_RUNTIME_DIR", a.run);
  plat::MarcadorInstancia marcador("TfvqUpdLoaderStatus");
  long pico = 0;
  for (auto _ : state) {
    plat::ProcessoFilho loader(inst + "/vqLoaderQX", {}, OpcoesLoader(a));
    if (loader.Espere(60000) != std::optional<int>(0)) {
      state.SkipWithError("the loader did not end with status 0");
      break;
    }
    pico = std::max(pico, loader.MemoriaPicoKiB());
    plat::Apague(inst + "/log/vqVerify.log");
  }
  state.counters["peak_KiB"] = static_cast<double>(pico);
}
BENCHMARK(BM_LoaderSegundaInstancia)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// Whole-process figures of two commands run in turn, A B A B ..., with the
// ratio A/B taken round by round (so it holds when the machine's speed
// drifts): min, median and max of the ratio, median wall times, A's peak memory.
struct Rodada {
  double ms = 0;
  long picoKiB = 0;
};
using Comando = std::function<Rodada()>;

Rodada Cronometre(const std::string& programa, const std::vector<std::string>& args,
                  const plat::ProcessoFilho::Opcoes& op) {
  const auto inicio = std::chrono::steady_clock::now();
  plat::ProcessoFilho p(programa, args, op);
  const auto status = p.Espere(120000);
  const auto fim = std::chrono::steady_clock::now();
  if (status != std::optional<int>(0)) throw std::runtime_error(programa + " did not end with status 0");
  return {std::chrono::duration<double, std::milli>(fim - inicio).count(), p.MemoriaPicoKiB()};
}

void Intercale(benchmark::State& state, int rodadas, const Comando& a, const Comando& b) {
  std::vector<double> razoes, ta, tb;
  long pico = 0;
  for (auto _ : state) {
    try {
      a();  // warm-up
      b();
      for (int i = 0; i < rodadas; ++i) {
        const Rodada ra = a();
        const Rodada rb = b();
        razoes.push_back(ra.ms / rb.ms);
        ta.push_back(ra.ms);
        tb.push_back(rb.ms);
        pico = std::max(pico, ra.picoKiB);
      }
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return;
    }
  }
  vqbench::PubliqueRazoes(state, std::move(razoes));
  state.counters["A_ms"] = vqbench::Mediana(ta);
  state.counters["B_ms"] = vqbench::Mediana(tb);
  state.counters["A_peak_KiB"] = static_cast<double>(pico);
}

// The up-to-date 1,000-file run (A, stripped as shipped) against its physical
// limit (B). Targets: ratio at most 2, A's peak memory at most 8 MiB.
void BM_RazaoExecucaoAtualizadaLimiteFisico(benchmark::State& state) {
  Ambiente& a = Ambiente::Um();
  const std::string& inst = a.inst[1];
  const auto op = OpcoesLoader(a);
  const std::string log = a.pasta / "limite.log";
  Intercale(
      state, 15,
      [&] {
        Rodada r = Cronometre(inst + "/vqLoaderQX", {}, op);
        plat::Apague(inst + "/log/vqVerify.log");
        return r;
      },
      [&] { return Cronometre(kLimiteFisico, {std::to_string(a.porta), a.lista, log}, op); });
}
BENCHMARK(BM_RazaoExecucaoAtualizadaLimiteFisico)->Unit(benchmark::kMillisecond)->Iterations(1);

// The PodeAtualizar=N run (A) against a static "hello world" (B). Target: at most 2.
void BM_RazaoSemVerificacaoHelloEstatico(benchmark::State& state) {
  Ambiente& a = Ambiente::Um();
  const auto op = OpcoesLoader(a);
  Intercale(
      state, 30,
      [&] {
        Rodada r = Cronometre(a.instN + "/vqLoaderQX", {}, op);
        plat::Apague(a.instN + "/log/vqVerify.log");
        return r;
      },
      [&] { return Cronometre(kLimiteFisico, {}, op); });
}
BENCHMARK(BM_RazaoSemVerificacaoHelloEstatico)->Unit(benchmark::kMillisecond)->Iterations(1);

// Starting and reaping the smallest program.
void BM_InicioProcesso(benchmark::State& state) {
  for (auto _ : state) {
    plat::ProcessoFilho p("/bin/true", {});
    p.Espere(10000);
  }
}
BENCHMARK(BM_InicioProcesso)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

// One connection and the remote calls of the requirements, in this process.
void BM_ConexaoEChamadasRemotas(benchmark::State& state) {
  Ambiente& a = Ambiente::Um();
  plat::DefinaCaminhoExecutavel(a.inst[0] + "/vqLoaderQX");
  for (auto _ : state) {
    TvqUpdLog log;
    TvqUpdIni ini(&log);
    TvqUpdRequisitos r(log, ini, kSistema, -1, 0);
    std::string requisitos;
    bool versionado = false;
    r.BusqueDadosRequisitos(requisitos, versionado);
    if (requisitos.empty()) state.SkipWithError("no requirements");
  }
  plat::DefinaCaminhoExecutavel("");
}
BENCHMARK(BM_ConexaoEChamadasRemotas)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// One stat per installed file.
void BM_StatPorArquivo(benchmark::State& state) {
  Ambiente& a = Ambiente::Um();
  for (auto _ : state)
    for (const auto& f : a.arquivos) benchmark::DoNotOptimize(plat::Examine(f));
}
BENCHMARK(BM_StatPorArquivo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

// The whole run of BM_ExecucaoCompletaAtualizada with 30 earlier runs (of the
// same run) in the log, as after a month of daily starts; the log is put back
// to those 30 runs, untimed, before each run.
void BM_ExecucaoCompletaComLogCheio(benchmark::State& state) {
  Ambiente& a = Ambiente::Um();
  const std::string& inst = a.inst[state.range(0)];
  const std::string arquivoLog = inst + "/log/vqVerify.log";
  static std::string cheio[2];
  if (cheio[state.range(0)].empty()) {
    plat::Apague(arquivoLog);
    plat::ProcessoFilho loader(inst + "/vqLoaderQX", {}, OpcoesLoader(a));
    if (loader.Espere(120000) != std::optional<int>(0)) {
      state.SkipWithError("the loader did not end with status 0");
      return;
    }
    const std::string run = plat::LeiaArquivo(arquivoLog);
    const std::string divisoria = "\r\n" + std::string(54, '=') + "\r\n\r\n";
    std::string& c = cheio[state.range(0)];
    for (int i = 0; i < 30; ++i) c += (i ? divisoria : "") + run;
  }
  long pico = 0;
  for (auto _ : state) {
    state.PauseTiming();
    plat::EscrevaArquivoInteiro(arquivoLog, cheio[state.range(0)]);
    state.ResumeTiming();
    plat::ProcessoFilho loader(inst + "/vqLoaderQX", {}, OpcoesLoader(a));
    if (loader.Espere(120000) != std::optional<int>(0)) {
      state.SkipWithError("the loader did not end with status 0");
      break;
    }
    pico = std::max(pico, loader.MemoriaPicoKiB());
  }
  plat::Apague(arquivoLog);
  state.counters["peak_KiB"] = static_cast<double>(pico);
  state.counters["log_before_KiB"] = static_cast<double>(cheio[state.range(0)].size() / 1024);
}
BENCHMARK(BM_ExecucaoCompletaComLogCheio)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The 1,000-file run with 30 earlier runs in the log (A, the log put back
// before each run, outside the timing) against the same run with an empty
// log (B). Targets: ratio at most 1.1, A's peak memory within 1 MiB of B's.
void BM_RazaoLogCheioLogVazio(benchmark::State& state) {
  Ambiente& a = Ambiente::Um();
  const std::string& inst = a.inst[1];
  const std::string arquivoLog = inst + "/log/vqVerify.log";
  const auto op = OpcoesLoader(a);
  plat::Apague(arquivoLog);
  Cronometre(inst + "/vqLoaderQX", {}, op);
  const std::string run = plat::LeiaArquivo(arquivoLog);
  const std::string divisoria = "\r\n" + std::string(54, '=') + "\r\n\r\n";
  std::string cheio;
  for (int i = 0; i < 30; ++i) cheio += (i ? divisoria : "") + run;
  long picoVazio = 0;
  // Argument 0: each run finds the 30 runs (the first start after they piled
  // up, which also frees them); 1: each run finds what the previous one left,
  // the log at its bound (every later start).
  const bool regime = state.range(0) == 1;
  plat::EscrevaArquivoInteiro(arquivoLog, cheio);
  std::string deixado;
  Intercale(
      state, 15,
      [&] {
        plat::EscrevaArquivoInteiro(arquivoLog, regime && !deixado.empty() ? deixado : cheio);
        Rodada r = Cronometre(inst + "/vqLoaderQX", {}, op);
        if (regime) deixado = plat::LeiaArquivo(arquivoLog);
        return r;
      },
      [&] {
        plat::Apague(arquivoLog);
        Rodada r = Cronometre(inst + "/vqLoaderQX", {}, op);
        picoVazio = std::max(picoVazio, r.picoKiB);
        return r;
      });
  plat::Apague(arquivoLog);
  state.counters["B_peak_KiB"] = static_cast<double>(picoVazio);
  state.counters["log_before_KiB"] = static_cast<double>((regime ? deixado : cheio).size() / 1024);
}
BENCHMARK(BM_RazaoLogCheioLogVazio)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// The conversion of a run's text to the log file's ANSI bytes: mostly ASCII,
// with accented letters here and there.
void BM_ConversaoTextoLog(benchmark::State& state) {
  std::string texto;
  for (int i = 0; i < 10000; ++i)
    texto += "14/12/2026 01:02:03 :  - Verificando o arquivo bin/f" + std::to_string(i) +
             ".dat: versão atual, nenhuma ação necessária\r\n";
  for (auto _ : state) benchmark::DoNotOptimize(Utf8ParaAnsi(texto));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(texto.size()));
}
BENCHMARK(BM_ConversaoTextoLog)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
