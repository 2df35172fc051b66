// CRC-32 of a 256 MiB file in the page cache against the limit: reading the
// same file in the same blocks without computing anything. zlib's crc32 over
// the same blocks is shown for scale.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <random>
#include <string>

#include "platform/platform.h"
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

// Reading and checksum passes taken in turns, so that a change of the load of
// the machine hits all alike. "razao" is the file checksum's throughput over
// the limit; "razao_um_nucleo" the same for the stream checksum, which reads
// and computes on one core.
void BM_RazaoIntercalada(benchmark::State& state) {
  double leitura = 0, crc = 0, stream = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    LeiaEmBlocos(Arquivo(), [](const char* dados, std::size_t) { benchmark::DoNotOptimize(dados); });
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(vq::CalculeCRCArquivo(Arquivo()));
    auto t2 = std::chrono::steady_clock::now();
    std::ifstream in;
    in.rdbuf()->pubsetbuf(nullptr, 0);
    in.open(Arquivo(), std::ios::binary);
    benchmark::DoNotOptimize(vq::CRC32DoStream(in));
    auto t3 = std::chrono::steady_clock::now();
    leitura += std::chrono::duration<double>(t1 - t0).count();
    crc += std::chrono::duration<double>(t2 - t1).count();
    stream += std::chrono::duration<double>(t3 - t2).count();
  }
  state.counters["razao"] = leitura / crc;
  state.counters["razao_um_nucleo"] = leitura / stream;
  state.counters["limite_GBps"] = static_cast<double>(state.iterations()) * kTamanho / leitura / 1e9;
  state.counters["crc_GBps"] = static_cast<double>(state.iterations()) * kTamanho / crc / 1e9;
}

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
