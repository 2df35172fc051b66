// The socket server under many and hostile clients: its connection limit,
// idle time-out and whole-block deadline, no thread per idle client, prompt
// clean-up of clients that went. Real clients on loopback.
#include "transport/uvqServidorSocket.h"
#include "vqtest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "transport/uvqCryptoSocket.h"

namespace vq {
namespace {

const char* const kClsid = "{5C0FFEE0-4321-4ABC-9DEF-0123456789AC}";

class Eco : public TObjetoAutomacao {
 public:
  Eco() {
    RegistreMetodo("Eco", [](Argumentos& a) { return a[0]; });
  }
};

// The server on a free loopback port with its log lines kept.
class Servidor {
 public:
  explicit Servidor(int limite = kLimiteConexoesPadrao, int timeoutMs = kTimeoutInativoPadraoS * 1000,
                    bool criptografia = false) {
    RegistreClasse({kClsid, "vqTeste.Laco", true, false, true, false, false,
                    [] { return PDespacho(std::make_shared<Eco>()); }});
    if (criptografia) DefinaFraseCriptografia("frase do teste do laco");
    TServidorSocket::Opcoes o;
    o.criptografia = criptografia;
    o.limiteConexoes = limite;
    o.timeoutInativoMs = timeoutMs;
    o.registro = [this](const std::string& l) {
      std::lock_guard<std::mutex> trava(mutex_);
      linhas_.push_back(l);
    };
    servidor_ = std::make_unique<TServidorSocket>(o);
    servidor_->Inicie();
  }
  ~Servidor() {
    servidor_->Pare();
    LimpeFraseCriptografia();
  }
  TServidorSocket* operator->() { return servidor_.get(); }
  int Linhas(const std::string& inicio) {
    std::lock_guard<std::mutex> trava(mutex_);
    int n = 0;
    for (const auto& l : linhas_) n += l.rfind(inicio, 0) == 0;
    return n;
  }
  // Waits (bounded) until the server holds n clients.
  bool EspereClientes(std::size_t n) {
    for (int i = 0; i < 1000 && servidor_->Clientes() != n; ++i) plat::Durma(5);
    return servidor_->Clientes() == n;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> linhas_;
  std::unique_ptr<TServidorSocket> servidor_;
};

std::unique_ptr<TSocketConnection> Cliente(TServidorSocket& s, bool criptografia = false) {
  auto c = std::make_unique<TSocketConnection>();
  c->SetAddress("127.0.0.1:" + std::to_string(s.Porta()));
  c->SetServerName("vqTeste.Laco");
  c->SetSupportCallbacks(false);
  c->SetCriptografia(criptografia);
  c->SetConnected(true);
  return c;
}


std::size_t ThreadsDoProcesso() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// ---------------------------------------------------------------- connection limit

class LimiteConexoes : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Tipos, LimiteConexoes, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Criptografado" : "Simples"; });

TEST_P(LimiteConexoes, AMaisEsperaNaFilaEAsPrimeirasSeguemAtendidas) {
  constexpr int kLimite = 3;
  Servidor servidor(kLimite, kTimeoutInativoPadraoS * 1000, GetParam());
  std::vector<std::unique_ptr<TSocketConnection>> clientes;
  for (int i = 0; i < kLimite; ++i) clientes.push_back(Cliente(*servidor.operator->(), GetParam()));
  ASSERT_TRUE(servidor.EspereClientes(kLimite));

  // One more is neither served nor turned away: it waits in the backlog.
  plat::Socket demais = plat::ConecteTCP(plat::kIPv4Loopback, servidor->Porta(), 2000);
  EXPECT_FALSE(vqtest::FechadoPeloServidor(demais, 300));
  EXPECT_EQ(servidor->Clientes(), static_cast<std::size_t>(kLimite));
  EXPECT_EQ(servidor.Linhas("limite de 3 conexoes atingido"), 1);
  for (auto& c : clientes) EXPECT_EQ(Chame(c->AppServer(), "Eco", {"ainda"}).ComoTexto(), "ainda");

  // A place freed is taken by the one waiting.
  clientes.pop_back();
  for (int i = 0; i < 1000 && servidor.Linhas("cliente conectado") < kLimite + 1; ++i) plat::Durma(5);
  EXPECT_EQ(servidor.Linhas("cliente conectado"), kLimite + 1);
  // And when it goes, the next client is served at once.
  demais.Feche();
  ASSERT_TRUE(servidor.EspereClientes(kLimite - 1));
  auto outro = Cliente(*servidor.operator->(), GetParam());
  EXPECT_EQ(Chame(outro->AppServer(), "Eco", {"novo"}).ComoTexto(), "novo");
}

// ---------------------------------------------------------------- idle time-out and block deadline

TEST(TempoInativo, ClienteParadoOuLentoEhFechadoNoPrazo) {
  constexpr int kTimeoutMs = 1000;
  struct Caso {
    const char* nome;
    // Bytes of a 100-byte block sent one every intervaloMs; -1: nothing at all.
    int intervaloMs;
    const char* linha;
  };
  const Caso casos[] = {
      {"idle, nothing sent", -1, "cliente encerrado por inatividade"},
      {"block dripping a byte each 100 ms", 100, "cliente encerrado: pedido incompleto no prazo"},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.nome);
    Servidor servidor(kLimiteConexoesPadrao, kTimeoutMs);
    plat::Socket s = plat::ConecteTCP(plat::kIPv4Loopback, servidor->Porta(), 2000);
    ASSERT_TRUE(servidor.EspereClientes(1));
    bool fechou = false;
    int enviados = 0;
    if (k.intervaloMs < 0) {
      fechou = vqtest::FechadoPeloServidor(s, 10 * kTimeoutMs);
    } else {
      // Header: invoke, 92 payload bytes (100 in all); every byte keeps the socket busy.
      std::uint8_t bloco[100] = {};
      const std::int32_t assinatura = CallSig | asInvoke, tamanho = 92;
      std::memcpy(bloco, &assinatura, 4);
      std::memcpy(bloco + 4, &tamanho, 4);
      for (; enviados < 100 && !fechou; ++enviados) {
        try {
          s.EnvieTudo(bloco + enviados, 1);
        } catch (const plat::ErroSocket&) {
          fechou = true;
          break;
        }
        fechou = vqtest::FechadoPeloServidor(s, k.intervaloMs);
      }
    }
    EXPECT_TRUE(fechou);
    // Closed well before the block could have been whole.
    EXPECT_LT(enviados, 60);
    EXPECT_TRUE(servidor.EspereClientes(0));
    EXPECT_EQ(servidor.Linhas(k.linha), 1);
  }
}

TEST(TempoInativo, ClienteQueChamaDeTempoEmTempoFica) {
  Servidor servidor(kLimiteConexoesPadrao, 1000);
  auto c = Cliente(*servidor.operator->());
  // Calls 400 ms apart for 2.4 s: longer than the time-out, never idle that long.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(Chame(c->AppServer(), "Eco", {i}).ComoInteiro(), i);
    plat::Durma(400);
  }
  EXPECT_EQ(servidor.Linhas("cliente encerrado"), 0);
}

// ---------------------------------------------------------------- threads and clean-up

TEST(LacoServidor, ClientesOciososNaoTemThreadPropria) {
  Servidor servidor;
  const std::size_t antes = ThreadsDoProcesso();
  std::vector<plat::Socket> ociosos;
  for (int i = 0; i < 200; ++i) ociosos.push_back(plat::ConecteTCP(plat::kIPv4Loopback, servidor->Porta(), 2000));
  ASSERT_TRUE(servidor.EspereClientes(200));
  // The loop is already there; the workers are a small fixed pool at most.
  EXPECT_LE(ThreadsDoProcesso(), antes + kTrabalhadoresPadrao);
  // Still serving beside them.
  auto c = Cliente(*servidor.operator->());
  EXPECT_EQ(Chame(c->AppServer(), "Eco", {"entre 200"}).ComoTexto(), "entre 200");
  EXPECT_LE(ThreadsDoProcesso(), antes + kTrabalhadoresPadrao);
}

TEST(LacoServidor, ClientesQueSaemSaoLimposNaHora) {
  Servidor servidor;
  for (int i = 0; i < 30; ++i) {
    auto c = Cliente(*servidor.operator->());
    EXPECT_EQ(Chame(c->AppServer(), "Eco", {i}).ComoInteiro(), i);
  }
  plat::Socket cru = plat::ConecteTCP(plat::kIPv4Loopback, servidor->Porta(), 2000);
  cru.Feche();
  // The raw one may not even have been accepted yet: wait for its end.
  for (int i = 0; i < 1000 && servidor.Linhas("cliente desconectado") < 31; ++i) plat::Durma(5);
  EXPECT_EQ(servidor.Linhas("cliente conectado"), 31);
  EXPECT_EQ(servidor.Linhas("cliente desconectado"), 31);
  EXPECT_EQ(servidor->Clientes(), 0u);
}

TEST(LacoServidor, PareFechaTodosOsClientesLogo) {
  auto servidor = std::make_unique<Servidor>();
  std::vector<plat::Socket> ociosos;
  for (int i = 0; i < 20; ++i) ociosos.push_back(plat::ConecteTCP(plat::kIPv4Loopback, (*servidor)->Porta(), 2000));
  // One more in the middle of a block.
  plat::Socket meio = plat::ConecteTCP(plat::kIPv4Loopback, (*servidor)->Porta(), 2000);
  const std::uint8_t inicio[6] = {0x04, 0xDB, 0, 0, 50, 0};
  meio.EnvieTudo(inicio, sizeof inicio);
  ASSERT_TRUE(servidor->EspereClientes(21));
  servidor.reset();
  for (auto& s : ociosos) EXPECT_TRUE(vqtest::FechadoPeloServidor(s, 2000));
  EXPECT_TRUE(vqtest::FechadoPeloServidor(meio, 2000));
}

}  // namespace
}  // namespace vq
