// Connecting to the reference server and fetching a 5,000-row requirement
// text over each connection kind, against the bare transfer of the same
// bytes over the same kind (plain TCP, TCP with the socket cipher, HTTP POST)
// measured in the same run. Also the reachability probe of a closed port and
// of a blacklisted address.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <cstdio>
#include <map>
#include <thread>

#include "connection/uvqConexaoGenerica.h"
#include "connection/uvqTelnet.h"
#include "platform/platform.h"
#include "support/uvqUpdTexto.h"
#include "transport/uvqAutomacao.h"
#include "transport/uvqCryptoSocket.h"
#include "uvqAppServer.h"
#include "vqtest.h"

namespace {

using namespace vq;

constexpr int kLinhas = 5000;
constexpr const char* kFrase = "frase do benchmark de conexao 0123456789";

// A requirement table of 5,000 rows in the 4030 layout's spirit (about 150 bytes each).
std::string TabelaRequisitos() {
  std::string t = "cdSistema;nmObjeto;deDiretorio;nuControle;flAcao;tmArquivo;dtHrArquivo;nuCRC;deLocalUpdate1\r\n";
  char linha[256];
  for (int i = 0; i < kLinhas; ++i) {
    std::snprintf(linha, sizeof linha,
                  "12;vqModulo%05d.dll;bin\\modulos\\;%d;1;%d;13/12/2026 10:%02d:%02d;%d;"
                  "HTTP:https://updates.example.com/vq/bin/vqModulo%05d.dll\r\n",
                  i, 1000 + i, 4096 + i * 37, i % 60, (i * 7) % 60, -123456789 + i * 7919, i);
    t += linha;
  }
  return t;
}

struct Ambiente {
  vqtest::PastaTemporaria pasta;
  std::string tabela = TabelaRequisitos();
  std::unique_ptr<appserver::TvqAppServer> servidor;
  std::size_t bytesResposta = 0;  // the UTF-16 text on the wire

  Ambiente() {
    plat::CrieDiretorios(pasta / "req");
    plat::EscrevaArquivoInteiro(pasta / "req/12.txt", tabela);
    DefinaFraseCriptografia(kFrase);
    appserver::Configuracao c;
    c.pastaRequisitos = pasta / "req";
    appserver::Escuta e;
    e.portaIP = e.portaIPS = e.portaHTTP = 0;
    e.fraseCriptografia = kFrase;
    servidor = std::make_unique<appserver::TvqAppServer>(c, e);
    servidor->Inicie();
    bytesResposta = 2 * Utf8ParaUtf16(tabela).size() + 64;
  }
  static Ambiente& Um() {
    static Ambiente a;
    return a;
  }
};

std::string Endereco(int tipo) {
  auto& s = *Ambiente::Um().servidor;
  return tipo == 0 ? s.EnderecoIP() : tipo == 1 ? s.EnderecoIPS() : s.EnderecoURL();
}

// One whole fetch: probe, connect, create the server object, vqDB, the
// requirement method, disconnect.
void BM_ConecteEBusque(benchmark::State& state) {
  const int tipo = static_cast<int>(state.range(0));
  Ambiente& a = Ambiente::Um();
  for (auto _ : state) {
    TvqConexaoGenerica c(true);
    c.GuidServidor(appserver::kGuidServidorPadrao);
    c.EnderecosServidor().Add(Endereco(tipo));
    if (!c.Conectar()) state.SkipWithError("no connection");
    std::string log, erro;
    const Variante banco = Chame(c.Conexao()->AppServer(), "vqDB");
    const std::string texto =
        Chame(banco, "GetDadosRequisitosBanco2", {std::int32_t{12}, std::int32_t{-1}, std::int32_t{1}, PorRef(log), PorRef(erro)})
            .ComoTexto();
    if (texto.size() != a.tabela.size()) state.SkipWithError("wrong text");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * a.bytesResposta));
  state.SetLabel(tipo == 0 ? "IP" : tipo == 1 ? "IPS" : "URL");
}
BENCHMARK(BM_ConecteEBusque)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The fetch alone on an open connection (the text over an established connection).
void BM_BusqueConectado(benchmark::State& state) {
  const int tipo = static_cast<int>(state.range(0));
  Ambiente& a = Ambiente::Um();
  TvqConexaoGenerica c(true);
  c.GuidServidor(appserver::kGuidServidorPadrao);
  c.EnderecosServidor().Add(Endereco(tipo));
  if (!c.Conectar()) state.SkipWithError("no connection");
  const Variante banco = Chame(c.Conexao()->AppServer(), "vqDB");
  for (auto _ : state) {
    std::string log, erro;
    const std::string texto =
        Chame(banco, "GetDadosRequisitosBanco2", {std::int32_t{12}, std::int32_t{-1}, std::int32_t{1}, PorRef(log), PorRef(erro)})
            .ComoTexto();
    benchmark::DoNotOptimize(texto.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * a.bytesResposta));
  state.SetLabel(tipo == 0 ? "IP" : tipo == 1 ? "IPS" : "URL");
}
BENCHMARK(BM_BusqueConectado)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Bare transfer over TCP: a short request, then the same number of bytes back,
// deciphered on arrival when cifrar (what the encrypted socket adds).
void BM_TransferenciaTCP(benchmark::State& state) {
  const bool cifrar = state.range(0) != 0;
  const std::size_t n = Ambiente::Um().bytesResposta;
  plat::Socket escuta = plat::EscuteTCP(plat::kIPv4Loopback, 0);
  std::vector<std::uint8_t> carga(n, 0x41);
  std::thread servidor([&] {
    plat::Socket s = escuta.Aceite(10000);
    char pedido[64];
    while (s.Aberto()) {
      std::size_t lidos = 0;
      while (lidos < sizeof pedido) {
        const std::size_t r = s.Receba(pedido + lidos, sizeof pedido - lidos);
        if (r == 0) return;
        lidos += r;
      }
      std::vector<std::uint8_t> bloco = carga;
      if (cifrar) CifreBlocoDados(bloco.data(), bloco.size());
      s.EnvieTudo(bloco.data(), bloco.size());
    }
  });
  plat::Socket c = plat::ConecteTCP(plat::kIPv4Loopback, escuta.PortaLocal(), 2000);
  std::vector<std::uint8_t> recebido(n);
  char pedido[64] = {};
  for (auto _ : state) {
    c.EnvieTudo(pedido, sizeof pedido);
    std::size_t lidos = 0;
    while (lidos < n) lidos += c.Receba(recebido.data() + lidos, n - lidos);
    if (cifrar) DecifreBlocoDados(recebido.data(), recebido.size());
  }
  c.Feche();
  servidor.join();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
  state.SetLabel(cifrar ? "IPS bare" : "IP bare");
}
BENCHMARK(BM_TransferenciaTCP)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

std::size_t Descarte(char*, std::size_t t, std::size_t q, void*) { return t * q; }

// Bare transfer over HTTP: a POST answered with the same number of bytes,
// through libcurl against the same HTTP server library.
void BM_TransferenciaHTTP(benchmark::State& state) {
  const std::size_t n = Ambiente::Um().bytesResposta;
  const std::string corpo(n, 'A');
  httplib::Server s;
  s.set_tcp_nodelay(true);
  s.Post(".*", [&](const httplib::Request&, httplib::Response& r) { r.set_content(corpo, "application/octet-stream"); });
  const int porta = s.bind_to_any_port("127.0.0.1");
  std::thread linha([&] { s.listen_after_bind(); });
  for (int i = 0; i < 500 && !s.is_running(); ++i) plat::Durma(10);
  CURL* h = curl_easy_init();
  const std::string url = "http://127.0.0.1:" + std::to_string(porta) + "/x";
  const char pedido[64] = {};
  for (auto _ : state) {
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, pedido);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, 64L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Descarte);
    if (curl_easy_perform(h) != CURLE_OK) state.SkipWithError("POST failed");
  }
  curl_easy_cleanup(h);
  s.stop();
  linha.join();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
  state.SetLabel("URL bare");
}
BENCHMARK(BM_TransferenciaHTTP)->Unit(benchmark::kMillisecond)->UseRealTime();

// A probe of a closed loopback port, and of a blacklisted address (no traffic).
void BM_SondaPortaFechada(benchmark::State& state) {
  const std::string endereco = "IP:127.0.0.1:" + std::to_string(plat::EscuteTCP(plat::kIPv4Loopback, 0).PortaLocal());
  for (auto _ : state) benchmark::DoNotOptimize(TvqTelnet::Telnet(endereco, 2000));
}
BENCHMARK(BM_SondaPortaFechada)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SondaBlacklist(benchmark::State& state) {
  vqtest::PastaTemporaria pasta;
  plat::DefinaCaminhoExecutavel(pasta / "vqLoaderQX");
  plat::EscrevaArquivoInteiro(pasta / "BLACKLIST_ADDRESS.TXT", "10.255.255.1:211\r\n");
  for (auto _ : state) benchmark::DoNotOptimize(TvqTelnet::Telnet("IP:10.255.255.1", 2000));
  plat::DefinaCaminhoExecutavel("");
}
BENCHMARK(BM_SondaBlacklist)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
