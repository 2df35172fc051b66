// Download throughput of a 256 MiB file over loopback, ours against the curl
// command-line tool fetching the same file from the same server in the same run,
// for HTTP and for passive FTP. Prints the ratios at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "../tests/transfer/fixtures/servidores_teste.h"
#include "platform/platform.h"
#include "support/uvqUpdUtil.h"
#include "transfer/uvqUpdFTP.h"
#include "transfer/uvqUpdHTTP.h"

namespace {

constexpr std::size_t kTamanho = 256u << 20;

struct Ambiente {
  vqtest::ServidorFTPTeste ftp;
  vqtest::ServidoresHTTPTeste http;
  vqtest::PastaTemporaria destino;

  Ambiente() {
    std::string casa = ftp.Casa("usuario") + "/grande.bin";
    std::string bloco(1 << 20, '\0');
    for (std::size_t i = 0; i < bloco.size(); ++i) bloco[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::string dados;
    dados.reserve(kTamanho);
    while (dados.size() < kTamanho) dados += bloco;
    vqtest::GraveArquivo(casa, dados);
    std::filesystem::create_directories(std::filesystem::path(http.Www("grande.bin")).parent_path());
    std::filesystem::create_hard_link(casa, http.Www("grande.bin"));
    vq::DefinaPortaFTP(ftp.Porta());
  }
};

Ambiente& Amb() {
  static Ambiente a;
  return a;
}

std::map<std::string, double> gSegundos;  // best time of each case

void Registre(benchmark::State& state, const std::string& nome, double segundos) {
  auto& melhor = gSegundos[nome];
  if (melhor == 0 || segundos < melhor) melhor = segundos;
  state.SetIterationTime(segundos);
}

void ConfiraTamanho(benchmark::State& state, const std::string& arquivo) {
  auto info = vq::plat::Examine(arquivo);
  if (!info || info->tamanho != kTamanho) state.SkipWithError("incomplete download");
  vq::plat::Apague(arquivo);
}

void Curl(benchmark::State& state, const std::string& nome, const std::string& url) {
  std::string destino = Amb().destino / (nome + ".bin");
  for (auto _ : state) {
    auto t0 = vq::plat::RelogioMs();
    vq::plat::ProcessoFilho curl("curl", {"-s", "-S", "-o", destino, url});
    auto status = curl.Espere(300000);
    Registre(state, nome, (vq::plat::RelogioMs() - t0) / 1000.0);
    if (!status || *status != 0) state.SkipWithError("curl failed");
    ConfiraTamanho(state, destino);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTamanho));
}

void BM_HTTP_Nosso(benchmark::State& state) {
  std::string url = Amb().http.Url("http", "/arquivos/grande.bin");
  std::string destino = Amb().destino / "http_nosso.bin";
  for (auto _ : state) {
    auto t0 = vq::plat::RelogioMs();
    bool ok = false;
    try {
      ok = vq::BaixeArquivoHTTP(url, destino, "", "", "", 0);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
    }
    Registre(state, "http_nosso", (vq::plat::RelogioMs() - t0) / 1000.0);
    if (!ok) state.SkipWithError("download failed");
    ConfiraTamanho(state, destino);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTamanho));
}

void BM_HTTP_Curl(benchmark::State& state) {
  Curl(state, "http_curl", Amb().http.Url("http", "/arquivos/grande.bin"));
}

void BM_FTPPassivo_Nosso(benchmark::State& state) {
  std::string destino = Amb().destino / "ftp_nosso.bin";
  for (auto _ : state) {
    auto t0 = vq::plat::RelogioMs();
    bool ok = vq::TransfiraArquivoFTP("FTPPASSIVO:127.0.0.1\\grande.bin", destino, "usuario", "senha");
    Registre(state, "ftp_nosso", (vq::plat::RelogioMs() - t0) / 1000.0);
    if (!ok) state.SkipWithError(vq::UltimoErro().c_str());
    ConfiraTamanho(state, destino);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTamanho));
}

void BM_FTPPassivo_Curl(benchmark::State& state) {
  Curl(state, "ftp_curl",
       "ftp://usuario:senha@127.0.0.1:" + std::to_string(Amb().ftp.Porta()) + "/grande.bin");
}

// Alternating ours and curl's, so that both see the same machine state.
BENCHMARK(BM_HTTP_Curl)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HTTP_Nosso)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FTPPassivo_Curl)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FTPPassivo_Nosso)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void Razao(const char* nome, const std::string& nosso, const std::string& curl) {
  double a = gSegundos[nosso], b = gSegundos[curl];
  if (a <= 0 || b <= 0) return;
  double mib = static_cast<double>(kTamanho) / (1 << 20);
  std::printf("%s: ours %.0f MiB/s, curl %.0f MiB/s, ratio %.2f (target >= 0.90)\n", nome, mib / a, mib / b, b / a);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Razao("HTTP", "http_nosso", "http_curl");
  Razao("FTP passive", "ftp_nosso", "ftp_curl");
  return 0;
}
