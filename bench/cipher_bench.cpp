// Enciphering and deciphering a 1 MiB region through the encrypted socket's
// cipher against OpenSSL AES-256-ECB alone on the same bytes, in the same
// run; the summary at the end gives the ratio of the throughputs.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "transport/uvqAES_256.h"
#include "transport/uvqCryptoSocket.h"

namespace {

using namespace vq;

constexpr int kMiB = 1 << 20;
const char* const kFrase = "frase do benchmark da cifra do socket";

// Fills the buffer with the low byte of i * 131 + 7, so the bytes vary and repeat across runs; for
// i = 2 that is 269, stored as 13.
std::vector<unsigned char> Dados(std::size_t n) {
  std::vector<unsigned char> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 131 + 7);
  return v;
}

// Sets the bytes_per_second counter from iterations times n; Relator later reads that counter to
// compute the ratios.
void Conte(benchmark::State& state, std::size_t n) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(n));
}

// The reference: one EVP context, whole blocks, in place.
void BM_OpenSSL_AES256_ECB(benchmark::State& state) {
  // Argument 1 enciphers and 0 deciphers, and that digit follows the slash in the run name that
  // main matches on.
  const bool cifrar = state.range(0) != 0;
  const auto chave = DeriveChaveAES256(kFrase);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  EVP_CipherInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, chave.data(), nullptr, cifrar ? 1 : 0);
  // With padding off, each update handles the whole 1 MiB in place, which is a multiple of the
  // 16-byte block, and no block is held back.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  auto dados = Dados(kMiB);
  for (auto _ : state) {
    int saida = 0;
    EVP_CipherUpdate(ctx.get(), dados.data(), &saida, dados.data(), kMiB);
    benchmark::DoNotOptimize(dados.data());
  }
  Conte(state, kMiB);
  state.SetLabel(cifrar ? "cifrar" : "decifrar");
}

// The socket's cipher: process-wide lock, whole blocks, the tail mask.
void BM_CryptoSocket(benchmark::State& state) {
  const bool cifrar = state.range(0) != 0;
  const int n = static_cast<int>(state.range(1));
  // The phrase is set before the cipher object is taken, and it is cleared after the loop.
  DefinaFraseCriptografia(kFrase);
  auto cripto = CryptoSocket();
  auto dados = Dados(static_cast<std::size_t>(n));
  for (auto _ : state) {
    int tamanho = n;
    if (cifrar) {
      cripto->Cypher(TAlgoritmoCriptografia::AES_256, dados.data(), n, dados.data(), tamanho);
    } else {
      cripto->UnCypher(TAlgoritmoCriptografia::AES_256, dados.data(), n, dados.data(), tamanho);
    }
    benchmark::DoNotOptimize(dados.data());
  }
  LimpeFraseCriptografia();
  Conte(state, static_cast<std::size_t>(n));
  // kMiB + 11 leaves 11 bytes past the last whole block, so that case is labelled "com cauda".
  state.SetLabel(std::string(cifrar ? "cifrar" : "decifrar") + (n % 16 != 0 ? " com cauda" : ""));
}

BENCHMARK(BM_OpenSSL_AES256_ECB)->Arg(1)->Arg(0)->MinTime(0.5);
// 1 MiB exactly, and 1 MiB + 11 bytes so the tail mask takes part.
BENCHMARK(BM_CryptoSocket)->Args({1, kMiB})->Args({0, kMiB})->Args({1, kMiB + 11})->Args({0, kMiB + 11})->MinTime(0.5);

class Relator : public benchmark::ConsoleReporter {
 public:
  // Prints as usual, then keeps each run's name and bytes per second for the summary in main.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end()) taxas.emplace_back(r.benchmark_name(), it->second.value);
    }
  }
  std::vector<std::pair<std::string, double>> taxas;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Relator relator;
  benchmark::RunSpecifiedBenchmarks(&relator);
  std::map<std::string, double> referencia;  // "1" (encipher) / "0" (decipher) -> bytes/s
  for (const auto& [nome, taxa] : relator.taxas) {
    // The prefix is 22 characters long, so the character at 22 is the argument digit, 1 or 0,
    // which keys the reference rate.
    if (nome.rfind("BM_OpenSSL_AES256_ECB/", 0) == 0) referencia[nome.substr(22, 1)] = taxa;
  }
  for (const auto& [nome, taxa] : relator.taxas) {
    if (nome.rfind("BM_CryptoSocket/", 0) != 0) continue;
    // The prefix "BM_CryptoSocket/" is 16 characters long, so the character at 16 is the direction
    // digit that pairs each run with its reference.
    auto ref = referencia.find(nome.substr(16, 1));
    // A missing or zero reference rate skips the line rather than divide by zero.
    if (ref == referencia.end() || ref->second <= 0) continue;
    // Dividing bytes/s by kMiB gives MiB/s; for example, 2097152 bytes/s prints as 2.
    std::printf("%s: %.2fx the throughput of OpenSSL AES-256-ECB alone (%.0f MiB/s)\n", nome.c_str(),
                taxa / ref->second, taxa / kMiB);
  }
  benchmark::Shutdown();
  return 0;
}
