// CRC-32 of a 256 MiB file in the page cache against the limit: reading the
// same file in the same blocks without computing anything. zlib's crc32 over
// the same blocks is shown for scale. BM_RazaoUmNucleoOutroOcupado takes the
// same ratio with the benchmark held on one core while a busy child process
// holds the other.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "razoes.h"
#include "verification/aCRC32.h"
#include "vqtest.h"

namespace {

constexpr std::size_t kTamanho = 256u * 1024u * 1024u;

std::string& Arquivo() {
  static std::string caminho;
  return caminho;
}

// Reads the file in checksum-sized blocks, handing every block to f.
template <typename F>
void LeiaEmBlocos(const std::string& caminho, F&& f) {
  std::ifstream in;
  in.rdbuf()->pubsetbuf(nullptr, 0);
  in.open(caminho, std::ios::binary);
  std::unique_ptr<char[], void (*)(char*)> buffer(
      static_cast<char*>(::operator new[](vq::kBlocoCRC32, std::align_val_t{4096})),
      [](char* p) { ::operator delete[](p, std::align_val_t{4096}); });
  while (in.read(buffer.get(), static_cast<std::streamsize>(vq::kBlocoCRC32)) || in.gcount() > 0)
    f(buffer.get(), static_cast<std::size_t>(in.gcount()));
}

void BM_LeituraSemCalculo(benchmark::State& state) {
  for (auto _ : state) {
    std::size_t total = 0;
    LeiaEmBlocos(Arquivo(), [&](const char* dados, std::size_t n) {
      benchmark::DoNotOptimize(dados);
      total += n;
    });
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kTamanho));
}

void BM_CalculeCRCArquivo(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(vq::CalculeCRCArquivo(Arquivo()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kTamanho));
}

void BM_ZlibCrc32MesmosBlocos(benchmark::State& state) {
  for (auto _ : state) {
    uLong crc = ::crc32(0L, Z_NULL, 0);
    LeiaEmBlocos(Arquivo(), [&](const char* dados, std::size_t n) {
      crc = ::crc32(crc, reinterpret_cast<const Bytef*>(dados), static_cast<uInt>(n));
    });
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kTamanho));
}

// One round of the three passes, in turns, so that a change of the load of
// the machine hits all alike: reading alone, the file checksum, the stream
// checksum (one reading loop). Seconds of each.
struct Rodada {
  double leitura = 0, crc = 0, stream = 0;
};
Rodada MecaRodada() {
  auto t0 = std::chrono::steady_clock::now();
  LeiaEmBlocos(Arquivo(), [](const char* dados, std::size_t) { benchmark::DoNotOptimize(dados); });
  auto t1 = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(vq::CalculeCRCArquivo(Arquivo()));
  auto t2 = std::chrono::steady_clock::now();
  {
    std::ifstream in;
    in.rdbuf()->pubsetbuf(nullptr, 0);
    in.open(Arquivo(), std::ios::binary);
    benchmark::DoNotOptimize(vq::CRC32DoStream(in));
  }
  auto t3 = std::chrono::steady_clock::now();
  return {std::chrono::duration<double>(t1 - t0).count(), std::chrono::duration<double>(t2 - t1).count(),
          std::chrono::duration<double>(t3 - t2).count()};
}

// "razao" is the file checksum's throughput over the limit; "razao_um_nucleo"
// the same for the stream checksum, which reads and computes on one core.
void BM_RazaoIntercalada(benchmark::State& state) {
  Rodada soma;
  for (auto _ : state) {
    const Rodada r = MecaRodada();
    soma.leitura += r.leitura;
    soma.crc += r.crc;
    soma.stream += r.stream;
  }
  state.counters["razao"] = soma.leitura / soma.crc;
  state.counters["razao_um_nucleo"] = soma.leitura / soma.stream;
  state.counters["limite_GBps"] = static_cast<double>(state.iterations()) * kTamanho / soma.leitura / 1e9;
  state.counters["crc_GBps"] = static_cast<double>(state.iterations()) * kTamanho / soma.crc / 1e9;
}

// The CPUs this process may run on.
std::vector<int> NucleosPermitidos() {
  cpu_set_t conjunto;
  CPU_ZERO(&conjunto);
  std::vector<int> nucleos;
  if (sched_getaffinity(0, sizeof conjunto, &conjunto) != 0) return nucleos;
  for (int i = 0; i < CPU_SETSIZE; ++i)
    if (CPU_ISSET(i, &conjunto)) nucleos.push_back(i);
  return nucleos;
}

bool FixeNoNucleo(pid_t processo, int nucleo) {
  cpu_set_t conjunto;
  CPU_ZERO(&conjunto);
  CPU_SET(nucleo, &conjunto);
  return sched_setaffinity(processo, sizeof conjunto, &conjunto) == 0;
}

// Holds this process on one core and keeps the other busy with a child
// process spinning there, for the object's life. The child stops by itself
// after a bounded time should this process die without stopping it.
class UmNucleoOutroOcupado {
 public:
  UmNucleoOutroOcupado() {
    const std::vector<int> nucleos = NucleosPermitidos();
    if (nucleos.size() < 2) {
      FsErro = "needs two cores";
      return;
    }
    FAntes = nucleos;
    FFilho = fork();
    if (FFilho == 0) {
      FixeNoNucleo(0, nucleos[1]);
      const auto fim = std::chrono::steady_clock::now() + std::chrono::minutes(10);
      volatile unsigned long long n = 0;
      while (std::chrono::steady_clock::now() < fim && getppid() != 1)
        for (int i = 0; i < 1'000'000; ++i) n = n + 1;
      _exit(0);
    }
    if (FFilho < 0 || !FixeNoNucleo(0, nucleos[0])) FsErro = "cannot start or pin the busy process";
  }
  ~UmNucleoOutroOcupado() {
    if (FFilho > 0) {
      kill(FFilho, SIGKILL);
      waitpid(FFilho, nullptr, 0);
    }
    if (!FAntes.empty()) {
      cpu_set_t conjunto;
      CPU_ZERO(&conjunto);
      for (int n : FAntes) CPU_SET(n, &conjunto);
      sched_setaffinity(0, sizeof conjunto, &conjunto);
    }
  }
  UmNucleoOutroOcupado(const UmNucleoOutroOcupado&) = delete;
  UmNucleoOutroOcupado& operator=(const UmNucleoOutroOcupado&) = delete;
  const std::string& Erro() const { return FsErro; }

 private:
  pid_t FFilho = -1;
  std::vector<int> FAntes;
  std::string FsErro;
};

// Reading alone and the file checksum taken in turns on one core, the other
// core busy with another process. "razao" is the checksum's throughput over
// reading alone (target: at least 0.8), per round: min, median and max;
// "razao_stream" the same for the stream checksum (one reading loop).
void BM_RazaoUmNucleoOutroOcupado(benchmark::State& state) {
  UmNucleoOutroOcupado ambiente;
  if (!ambiente.Erro().empty()) {
    state.SkipWithError(ambiente.Erro().c_str());
    return;
  }
  std::vector<double> razoes;
  double leitura = 0, crc = 0, stream = 0;
  for (auto _ : state) {
    const Rodada r = MecaRodada();
    leitura += r.leitura;
    crc += r.crc;
    stream += r.stream;
    razoes.push_back(r.leitura / r.crc);
  }
  state.counters["razao_stream"] = leitura / stream;
  state.counters["razao"] = leitura / crc;
  vqbench::PubliqueRazoes(state, std::move(razoes));
  state.counters["limite_GBps"] = static_cast<double>(state.iterations()) * kTamanho / leitura / 1e9;
  state.counters["crc_GBps"] = static_cast<double>(state.iterations()) * kTamanho / crc / 1e9;
}

BENCHMARK(BM_RazaoUmNucleoOutroOcupado)->Unit(benchmark::kMillisecond)->MinTime(4.0)->UseRealTime();
BENCHMARK(BM_RazaoIntercalada)->Unit(benchmark::kMillisecond)->MinTime(4.0);
BENCHMARK(BM_LeituraSemCalculo)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_CalculeCRCArquivo)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ZlibCrc32MesmosBlocos)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vqtest::PastaTemporaria pasta;
  Arquivo() = pasta / "dados.bin";
  {
    std::mt19937_64 gerador(42);
    std::string dados(kTamanho, '\0');
    for (std::size_t i = 0; i + 8 <= dados.size(); i += 8) {
      const std::uint64_t v = gerador();
      std::memcpy(&dados[i], &v, 8);
    }
    std::ofstream(Arquivo(), std::ios::binary).write(dados.data(), static_cast<std::streamsize>(dados.size()));
  }
  // One pass brings the file into the page cache before anything is measured.
  LeiaEmBlocos(Arquivo(), [](const char*, std::size_t) {});
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
