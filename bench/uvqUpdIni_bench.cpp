// Configuration reads and writes on a real file: the balancer list of 500
// addresses, single key reads in a large file, and the balancer section write.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "platform/platform.h"
#include "support/uvqIniFile.h"
#include "support/uvqUpdIni.h"
#include "vqtest.h"

namespace {

std::string SecaoBalanceador(int n) {
  std::string s = "[VQUPDATE]\r\nCdSistema=1\r\n[vqBalanceador]\r\n";
  for (int i = 1; i <= n; ++i) s += "Endereco" + std::to_string(i) + "=IP:10.0." + std::to_string(i / 250) + "." +
                                     std::to_string(i % 250) + ":211\r\n";
  return s;
}

void BM_ListaBalanceadores500(benchmark::State& state) {
  vqtest::PastaTemporaria pasta;
  // Points the executable path into the temporary folder, beside the vqCFG.ini written next.
  vq::plat::DefinaCaminhoExecutavel(pasta / "vqLoaderQX");
  vqtest::GraveArquivo(pasta / "vqCFG.ini", SecaoBalanceador(500));
  for (auto _ : state) {
    // A new reader is built on each iteration, so its construction is timed together with the list
    // read.
    vq::TvqUpdIni ini;
    benchmark::DoNotOptimize(ini.getEnderecoVQBalanceadorZE4());
  }
  // Clears the executable path before pasta goes out of scope, so later benchmarks do not keep the
  // temporary folder.
  vq::plat::DefinaCaminhoExecutavel("");
}
BENCHMARK(BM_ListaBalanceadores500)->Unit(benchmark::kMillisecond);

void BM_ReadStringUltimaChaveDe1000(benchmark::State& state) {
  vqtest::PastaTemporaria pasta;
  vqtest::GraveArquivo(pasta / "a.ini", SecaoBalanceador(1000));
  // The reader is built once, outside the loop, so only the lookup of the section's last key is
  // timed.
  vq::TIniFile ini(pasta / "a.ini");
  for (auto _ : state) benchmark::DoNotOptimize(ini.ReadString("vqBalanceador", "Endereco1000", ""));
}
BENCHMARK(BM_ReadStringUltimaChaveDe1000)->Unit(benchmark::kMicrosecond);

void BM_AtualizarSecaoBalanceador500(benchmark::State& state) {
  vqtest::PastaTemporaria pasta;
  vq::plat::DefinaCaminhoExecutavel(pasta / "vqLoaderQX");
  std::string enderecos = "[vqBalanceador]\r\n";
  for (int i = 1; i <= 500; ++i) enderecos += "IP:10.1.0." + std::to_string(i % 250) + ":" + std::to_string(i) + "\r\n";
  for (auto _ : state) {
    // Rewrites the file on every iteration, so each delete and update starts from the same
    // 500-entry section and not from what the previous iteration wrote.
    vqtest::GraveArquivo(pasta / "vqCFG.ini", SecaoBalanceador(500));
    vq::TvqUpdIni ini;
    ini.ApagarSecaoBalanceador();
    ini.AtualizarSecaoBalanceador(enderecos);
  }
  vq::plat::DefinaCaminhoExecutavel("");
}
BENCHMARK(BM_AtualizarSecaoBalanceador500)->Unit(benchmark::kMillisecond);

// The key reads of one run (the loader reads about thirty) from a configuration
// of the largest accepted size, last changed an hour ago: parsed once per
// reader, not once per key.
void BM_LeiturasDeUmaExecucaoEm1MiB(benchmark::State& state) {
  vqtest::PastaTemporaria pasta;
  vq::plat::DefinaCaminhoExecutavel(pasta / "vqLoaderQX");
  std::string texto = SecaoBalanceador(500) + "[Servidor]\r\nGUIDServidor={G}\r\nenderecoIP=127.0.0.1:211\r\n";
  // Each comment line is 101 bytes (";", 98 'c', CR LF). The loop below stops before one more line
  // would pass kTamanhoMaximo.
  const std::string comentario = ";" + std::string(98, 'c') + "\r\n";
  while (texto.size() + comentario.size() <= vq::TIniFile::kTamanhoMaximo) texto += comentario;
  vqtest::GraveArquivo(pasta / "vqCFG.ini", texto);
  std::filesystem::last_write_time(pasta / "vqCFG.ini",
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  for (auto _ : state) {
    vq::TvqUpdIni ini;
    for (int i = 0; i < 3; ++i) {
      benchmark::DoNotOptimize(ini.getLocalUpdate());
      benchmark::DoNotOptimize(ini.getCdSistema());
      benchmark::DoNotOptimize(ini.getPodeAtualizar());
      benchmark::DoNotOptimize(ini.getUsaNomeComputador());
      benchmark::DoNotOptimize(ini.GetProxyHost());
      benchmark::DoNotOptimize(ini.getNomeServidorZe4());
      benchmark::DoNotOptimize(ini.getGuidServidorZe4());
      benchmark::DoNotOptimize(ini.getEnderecoIPZe4());
      benchmark::DoNotOptimize(ini.getEnderecoIPSZe4());
      benchmark::DoNotOptimize(ini.getEnderecoURLZe4());
    }
    benchmark::DoNotOptimize(ini.getEnderecoVQBalanceadorZE4());
  }
  vq::plat::DefinaCaminhoExecutavel("");
}
BENCHMARK(BM_LeiturasDeUmaExecucaoEm1MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
