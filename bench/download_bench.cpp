// Download throughput of a 256 MiB file over loopback, ours against the curl
// command-line tool fetching the same file from the same server in the same run,
// for HTTP and for passive FTP, best of eight each (the machine is shared, so
// single runs are noisy). Prints the ratios at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <functional>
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

double Segundos(std::int64_t desde) { return static_cast<double>(vq::plat::RelogioMs() - desde) / 1000.0; }

bool Completo(const std::string& arquivo) {
  auto info = vq::plat::Examine(arquivo);
  bool ok = info && info->tamanho == kTamanho;
  vq::plat::Apague(arquivo);
  return ok;
}

// The curl tool's time for the same file, or a negative value on failure.
double TempoCurl(const std::string& url, const std::string& destino) {
  auto t0 = vq::plat::RelogioMs();
  vq::plat::ProcessoFilho curl("curl", {"-s", "-S", "-o", destino, url});
  auto status = curl.Espere(300000);
  double s = Segundos(t0);
  return status && *status == 0 && Completo(destino) ? s : -1;
}

std::map<std::string, std::pair<double, double>> gMelhores;  // case -> best (ours, curl)

// Each iteration fetches the file with curl and then with our code, so both
// meet the same machine state; the iteration time is ours. The counters hold
// the best of each and their ratio.
void Compare(benchmark::State& state, const std::string& nome, const std::string& urlCurl,
             const std::function<bool(const std::string&)>& nosso) {
  std::string destino = Amb().destino / (nome + ".bin");
  double melhorNosso = 0, melhorCurl = 0;
  for (auto _ : state) {
    double c = TempoCurl(urlCurl, destino);
    if (c < 0) {
      state.SkipWithError("curl failed");
      break;
    }
    auto t0 = vq::plat::RelogioMs();
    bool ok = nosso(destino);
    double n = Segundos(t0);
    state.SetIterationTime(n);
    if (!ok || !Completo(destino)) {
      state.SkipWithError("download failed");
      break;
    }
    if (melhorNosso == 0 || n < melhorNosso) melhorNosso = n;
    if (melhorCurl == 0 || c < melhorCurl) melhorCurl = c;
  }
  if (melhorNosso <= 0 || melhorCurl <= 0) return;
  double mib = static_cast<double>(kTamanho) / (1 << 20);
  state.counters["ours_MiBps"] = mib / melhorNosso;
  state.counters["curl_MiBps"] = mib / melhorCurl;
  state.counters["ratio"] = melhorCurl / melhorNosso;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTamanho));
  gMelhores[nome] = {melhorNosso, melhorCurl};
}

void BM_HTTP(benchmark::State& state) {
  std::string url = Amb().http.Url("http", "/arquivos/grande.bin");
  Compare(state, "HTTP", url, [&](const std::string& destino) {
    try {
      return vq::BaixeArquivoHTTP(url, destino, "", "", "", 0);
    } catch (const std::exception&) {
      return false;
    }
  });
}

void BM_FTPPassivo(benchmark::State& state) {
  Compare(state, "FTP passive", "ftp://usuario:senha@127.0.0.1:" + std::to_string(Amb().ftp.Porta()) + "/grande.bin",
          [](const std::string& destino) {
            return vq::TransfiraArquivoFTP("FTPPASSIVO:127.0.0.1\\grande.bin", destino, "usuario", "senha");
          });
}

BENCHMARK(BM_HTTP)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FTPPassivo)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  double mib = static_cast<double>(kTamanho) / (1 << 20);
  for (const auto& [nome, t] : gMelhores)
    std::printf("%s: ours %.0f MiB/s, curl %.0f MiB/s, ratio %.2f (target >= 0.90)\n", nome.c_str(),
                mib / t.first, mib / t.second, t.second / t.first);
  return 0;
}
