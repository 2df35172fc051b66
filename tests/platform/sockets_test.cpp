// Tests of the sockets, the wake-up signal and the many-socket wait, on real
// loopback connections.
#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "vqtest.h"

namespace {

namespace plat = vq::plat;

// A connected pair through a real loopback listener.
std::pair<plat::Socket, plat::Socket> ParTCP() {
  // Port 0 lets the system pick a free port, which PortaLocal reads back for the connect.
  plat::Socket escuta = plat::EscuteTCP(plat::kIPv4Loopback, 0);
  plat::Socket cliente = plat::ConecteTCP(plat::kIPv4Loopback, escuta.PortaLocal(), 5000);
  plat::Socket servidor = escuta.Aceite(5000);
  // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions that return
  // void.
  EXPECT_TRUE(servidor.Aberto());
  return {std::move(cliente), std::move(servidor)};
}

TEST(Sockets, BytesCrossBothKindsOfPair) {
  for (bool tcp : {true, false}) {
    // Each round runs over a TCP pair and then over a pair from ParDeSockets.
    auto [a, b] = tcp ? ParTCP() : plat::ParDeSockets();
    // The length argument keeps the embedded zero byte, where a plain C string would stop.
    const std::string texto("dados \0 com zero", 16);
    a.EnvieTudo(texto.data(), texto.size());
    std::string lido(texto.size(), '\0');
    std::size_t feitos = 0;
    for (int i = 0; i < 100 && feitos < lido.size(); ++i) {
      // RecebaAte may return fewer bytes than asked, so the offset advances by what came; an empty
      // optional means time ran out.
      auto n = b.RecebaAte(lido.data() + feitos, lido.size() - feitos, 5000);
      ASSERT_TRUE(n) << tcp;
      feitos += *n;
    }
    EXPECT_EQ(lido, texto) << tcp;
    // Nothing more within the time; then the peer's close reads as 0.
    char c;
    // A time-out gives an empty optional while a closed peer gives 0, so the two cases stay apart.
    EXPECT_FALSE(b.RecebaAte(&c, 1, 50)) << tcp;
    a.Feche();
    EXPECT_EQ(b.RecebaAte(&c, 1, 5000), std::optional<std::size_t>(0)) << tcp;
  }
}

TEST(Sockets, EncerreWakesAReaderBlockedInAnotherThread) {
  auto [a, b] = ParTCP();
  std::atomic<bool> comecou{false};
  // Structured bindings can't be captured directly in C++17, hence the init-capture &b = b.
  auto leitor = std::async(std::launch::async, [&b = b, &comecou] {
    char c;
    comecou = true;
    return b.Receba(&c, 1);
  });
  // Waits until the thread has started, then gives it time to be blocked inside Receba.
  for (int i = 0; i < 500 && !comecou; ++i) plat::Durma(2);
  plat::Durma(100);  // well inside the wait
  b.Encerre();
  ASSERT_EQ(leitor.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Encerre makes the blocked Receba return 0, as a closed peer would.
  EXPECT_EQ(leitor.get(), 0u);
  // A wait on it reports it at once from then on.
  EXPECT_TRUE(b.EspereLeitura(0));
  EXPECT_EQ(plat::EspereSocketOuSinal(&b, nullptr, 0), plat::kProntoSocket);
}

TEST(Sockets, WaitForSocketOrSignal) {
  auto [a, b] = ParTCP();
  plat::SinalEspera sinal;
  // 0 means time ran out with neither the socket nor the signal ready.
  EXPECT_EQ(plat::EspereSocketOuSinal(&b, &sinal, 30), 0);
  // Raised from another thread while the wait is on.
  std::thread t([&] {
    plat::Durma(50);
    sinal.Sinalize();
  });
  EXPECT_EQ(plat::EspereSocketOuSinal(&b, &sinal, 10000), plat::kProntoSinal);
  t.join();
  EXPECT_EQ(plat::EspereSocketOuSinal(nullptr, &sinal, 0), plat::kProntoSinal);  // stays raised
  sinal.Limpe();
  // After Limpe the signal no longer counts as ready.
  EXPECT_EQ(plat::EspereSocketOuSinal(nullptr, &sinal, 0), 0);
  a.EnvieTudo("x", 1);
  EXPECT_EQ(plat::EspereSocketOuSinal(&b, &sinal, 10000), plat::kProntoSocket);
}

TEST(Sockets, ConnectErrorsNameTheTargetAndTheSystemCode) {
  std::uint16_t porta;
  {
    // The listener closes at the end of the block, leaving a port with nothing listening on it.
    plat::Socket livre = plat::EscuteTCP(plat::kIPv4Loopback, 0);
    porta = livre.PortaLocal();
  }
  try {
    plat::ConecteTCP(plat::kIPv4Loopback, porta, 5000);
    FAIL() << "connected to a closed port";
  } catch (const plat::ErroSocket& e) {
    const std::string texto = e.what();
    const std::string prefixo = "connect 127.0.0.1:" + std::to_string(porta) + ": ";
    EXPECT_EQ(texto.substr(0, prefixo.size()), prefixo);
    EXPECT_NE(e.Codigo(), 0);
    // The message must end in the code in parentheses: for a code of 1234 the last 6 characters,
    // size minus 2 minus 4 digits, must be "(1234)".
    EXPECT_EQ(texto.substr(texto.size() - 2 - std::to_string(e.Codigo()).size()),
              "(" + std::to_string(e.Codigo()) + ")");
  }
  EXPECT_FALSE(plat::TesteConexaoTCP("127.0.0.1", porta, 2000));
  plat::Socket escuta = plat::EscuteTCP(plat::kIPv4Loopback, 0);
  EXPECT_TRUE(plat::TesteConexaoTCP("127.0.0.1", escuta.PortaLocal(), 5000));
  // An empty host gives false rather than an exception.
  EXPECT_FALSE(plat::TesteConexaoTCP("", escuta.PortaLocal(), 100));
}

TEST(Sockets, SendTimeOutEndsAWriteToAPeerThatDoesNotRead) {
  auto [a, b] = ParTCP();
  // b never reads, so once the buffers fill a blocked write must end with ErroSocket after the 300
  // time-out.
  plat::DefinaTimeoutEnvio(a, 300);
  const std::string bloco(1 << 20, 'x');
  // Bounded: the buffers of both sides fill within a few megabytes.
  EXPECT_THROW(
      for (int i = 0; i < 256; ++i) a.EnvieTudo(bloco.data(), bloco.size()), plat::ErroSocket);
}

TEST(Sondagem, ReportsOnceUntilRearmedAndWakesOnRearmFromAnotherThread) {
  // More sockets than one event wait of the system can watch (64).
  constexpr int kPares = 70;
  std::vector<std::pair<plat::Socket, plat::Socket>> pares;
  for (int i = 0; i < kPares; ++i) pares.push_back(ParTCP());
  plat::Sondagem sondagem;
  // Each socket is added with its own key, 1000 plus its index, which is what Espere reports.
  for (int i = 0; i < kPares; ++i) sondagem.Adicione(pares[i].second, 1000 + i);
  std::vector<std::uint64_t> prontas;
  sondagem.Espere(20, prontas);
  EXPECT_TRUE(prontas.empty());

  pares[kPares - 1].first.EnvieTudo("a", 1);
  sondagem.Espere(10000, prontas);
  // Only the pair that received a byte is reported, by its key.
  EXPECT_EQ(prontas, std::vector<std::uint64_t>{1000 + kPares - 1});
  // Not again until Rearme, although the byte is still there.
  prontas.clear();
  sondagem.Espere(50, prontas);
  EXPECT_TRUE(prontas.empty());
  // Rearme from another thread during the wait reports it at once.
  std::thread t([&] {
    plat::Durma(50);
    // Rearme also gives a new key, 7, which the wait then reports instead of the old one.
    sondagem.Rearme(pares[kPares - 1].second, 7);
  });
  sondagem.Espere(10000, prontas);
  t.join();
  EXPECT_EQ(prontas, std::vector<std::uint64_t>{7});

  // A peer's close is reported; a removed socket never is.
  prontas.clear();
  sondagem.Remova(pares[1].second);
  pares[1].first.Feche();
  pares[0].first.Feche();
  // The last pair is not reported again, as it has not been rearmed since it was last reported;
  // pair 1 was removed before its peer closed, so only pair 0 shows.
  sondagem.Espere(10000, prontas);
  EXPECT_EQ(prontas, std::vector<std::uint64_t>{1000});
}

TEST(Sondagem, SignalsStayWatchedAndWakeTheWait) {
  plat::Sondagem sondagem;
  plat::SinalEspera sinal;
  // Unlike a socket, the signal needs no Rearme: it is reported again in each of the three rounds.
  sondagem.Adicione(sinal, 99);
  auto [a, b] = ParTCP();
  sondagem.Adicione(b, 5);
  for (int volta = 0; volta < 3; ++volta) {
    std::vector<std::uint64_t> prontas;
    sondagem.Espere(20, prontas);
    EXPECT_TRUE(prontas.empty()) << volta;
    std::thread t([&] {
      plat::Durma(30);
      sinal.Sinalize();
    });
    sondagem.Espere(10000, prontas);
    t.join();
    EXPECT_EQ(prontas, std::vector<std::uint64_t>{99}) << volta;
    // Lowering the signal is what makes the next round's short wait come back empty.
    sinal.Limpe();
  }
}

TEST(Sondagem, EncerreOfAnArmedSocketIsSeenAsClosed) {
  plat::Sondagem sondagem;
  auto [a, b] = ParTCP();
  sondagem.Adicione(b, 3);
  std::thread t([&b = b] {
    plat::Durma(50);
    b.Encerre();
  });
  std::vector<std::uint64_t> prontas;
  // Retries up to 100 waits until the socket shows as ready after Encerre in the other thread.
  for (int i = 0; i < 100 && prontas.empty(); ++i) sondagem.Espere(100, prontas);
  t.join();
  EXPECT_EQ(prontas, std::vector<std::uint64_t>{3});
  char c;
  // After Encerre a read returns 0 at once, as for a closed peer.
  EXPECT_EQ(b.RecebaAte(&c, 1, 0), std::optional<std::size_t>(0));
}

TEST(Sockets, RandomBytesDiffer) {
  const std::string a = plat::BytesAleatorios(32), b = plat::BytesAleatorios(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
}

}  // namespace
