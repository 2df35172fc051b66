// The enciphered region of a data block, the process-wide cipher and its setting.
#include "transport/uvqCryptoSocket.h"

#include "platform/platform.h"
#include "transport/uvqDataBlock.h"
#include "transport/uvqSCONNECT.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Computed apart from this code (Python's hashlib and the openssl command line)
// for the pass phrase below: one AES block of 00112233..eeff and the mask.
const std::string kFrase = "0123456789abcdefghijklmnopqrstuv";
const std::string kBlocoClaro = "00112233445566778899aabbccddeeff";
const std::string kBlocoCifrado = "ddf66f0429fd36cba66ebce115ebe320";
const std::string kMascara0a31 = "3182c7c449b6ba48795cb294a854ecaf0ba9a71c7411dfb9752159f30383fa2d";

std::string Hex(const std::vector<unsigned char>& v, std::size_t de, std::size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (std::size_t i = de; i < de + n; ++i) {
    s += d[v[i] >> 4];
    s += d[v[i] & 15];
  }
  return s;
}

void PonhaHex(std::vector<unsigned char>& v, std::size_t em, const std::string& h) {
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
    v[em + i / 2] = static_cast<unsigned char>(std::stoi(h.substr(i, 2), nullptr, 16));
  }
}

// A block of the given payload size: signature 0xDA02, size field, payload
// starting with a type code, then the KAT plaintext where it fits, else zeros.
std::vector<unsigned char> Bloco(std::size_t payload) {
  std::vector<unsigned char> b(8 + payload, 0);
  b[0] = 0x02;
  b[1] = 0xDA;
  std::uint32_t n = static_cast<std::uint32_t>(payload);
  std::memcpy(&b[4], &n, 4);
  if (payload >= 4) b[8] = 0x08;
  for (std::size_t at = 12; at + 16 <= b.size(); at += 16) PonhaHex(b, at, kBlocoClaro);
  return b;
}

class CryptoSocket : public ::testing::Test {
 protected:
  void SetUp() override { vq::DefinaFraseCriptografia(kFrase); }
  void TearDown() override { vq::LimpeFraseCriptografia(); }
};

TEST_F(CryptoSocket, RegiaoCifradaPorTamanhoDePayload) {
  struct Caso {
    std::size_t payload;
    std::string regiao;  // expected bytes 12..end after enciphering
  };
  const Caso casos[] = {
      // two AES blocks, no tail
      {36, kBlocoCifrado + kBlocoCifrado},
      // one AES block, then 10 bytes masked with M[16..25]
      {30, kBlocoCifrado + kMascara0a31.substr(32, 20)},
      // no whole block: 8 bytes masked with M[0..7]
      {12, kMascara0a31.substr(0, 16)},
      // 5 bytes: one byte masked
      {5, kMascara0a31.substr(0, 2)},
      // 4 bytes or fewer travel unchanged
      {4, ""},
      {0, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.payload);
    auto b = Bloco(c.payload);
    const auto original = b;
    vq::CifreBlocoDados(b.data(), b.size());
    const std::size_t clara = std::min<std::size_t>(12, b.size());
    EXPECT_EQ(Hex(b, 0, clara), Hex(original, 0, clara));  // header and type code stay
    EXPECT_EQ(Hex(b, clara, b.size() - clara), c.regiao);
    vq::DecifreBlocoDados(b.data(), b.size());
    EXPECT_EQ(b, original);
  }
}

TEST_F(CryptoSocket, CaudaAposMuitosBlocosVoltaAoInicioDaMascara) {
  // A region of 8192 + 3 bytes: 512 whole blocks, the tail takes M[0..2].
  std::vector<unsigned char> b(12 + 8192 + 3, 0);
  vq::CifreBlocoDados(b.data(), b.size());
  EXPECT_EQ(Hex(b, 12 + 8192, 3), kMascara0a31.substr(0, 6));
}

TEST_F(CryptoSocket, CypherDeixaOTamanhoDeSaidaComoEstava) {
  auto cripto = vq::CryptoSocket();
  std::vector<unsigned char> in(16), out(16);
  PonhaHex(in, 0, kBlocoClaro);
  int tamanhoSaida = 12345;
  cripto->Cypher(vq::TAlgoritmoCriptografia::AES_256, in.data(), 16, out.data(), tamanhoSaida);
  EXPECT_EQ(tamanhoSaida, 12345);
  EXPECT_EQ(Hex(out, 0, 16), kBlocoCifrado);
  cripto->UnCypher(vq::TAlgoritmoCriptografia::AES_256, out.data(), 16, out.data(), tamanhoSaida);
  EXPECT_EQ(out, in);
}

TEST_F(CryptoSocket, RC4IdaEVolta) {
  auto cripto = vq::CryptoSocket();
  const std::string texto = "texto qualquer para o RC4";
  std::vector<unsigned char> in(texto.begin(), texto.end()), out(in.size());
  int tamanho = 0;
  try {
    cripto->Cypher(vq::TAlgoritmoCriptografia::RC4_256, in.data(), static_cast<int>(in.size()),
                   out.data(), tamanho);
  } catch (const std::runtime_error& e) {
#ifdef _WIN32
    // Wine's BCrypt has no RC4; Windows' own has.
    if (std::string(e.what()) == "RC4 não está disponível nesta instalação")
      GTEST_SKIP() << "this system's BCrypt has no RC4 provider (Wine)";
#endif
    throw;
  }
  EXPECT_EQ(tamanho, static_cast<int>(in.size()));
  EXPECT_NE(out, in);
  cripto->UnCypher(vq::TAlgoritmoCriptografia::RC4_256, out.data(), tamanho, out.data(), tamanho);
  EXPECT_EQ(out, in);

  // The classic RC4 vectors: the key is the low bytes of the phrase's characters.
  struct Caso {
    std::string frase, claro, cifrado;
  } casos[] = {{"Key", "Plaintext", "bbf316e8d940af0ad3"},
               {"Wiki", "pedia", "1021bf0420"},
               {"Secret", "Attack at dawn", "45a01f645fc35b383552544b9bf5"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.frase);
    vq::TCryptoSocket rc4(c.frase);
    std::vector<unsigned char> dados(c.claro.begin(), c.claro.end());
    int n = 0;
    rc4.Cypher(vq::TAlgoritmoCriptografia::RC4_256, dados.data(), static_cast<int>(dados.size()), dados.data(), n);
    EXPECT_EQ(Hex(dados, 0, dados.size()), c.cifrado);
  }
}

TEST_F(CryptoSocket, DuasThreadsObtemOMesmoResultado) {
  std::vector<unsigned char> esperado = Bloco(12 + 4000);
  vq::CifreBlocoDados(esperado.data(), esperado.size());
  std::vector<std::vector<unsigned char>> resultados(2, Bloco(12 + 4000));
  std::vector<std::thread> threads;
  for (auto& r : resultados) {
    threads.emplace_back([&r] {
      for (int i = 0; i < 200; ++i) {
        vq::CifreBlocoDados(r.data(), r.size());
        vq::DecifreBlocoDados(r.data(), r.size());
      }
      vq::CifreBlocoDados(r.data(), r.size());
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : resultados) EXPECT_EQ(r, esperado);
}

TEST_F(CryptoSocket, TransporteCriptografadoNoFio) {
  // A raw peer on loopback sees exactly the bytes the Part fixes: header and
  // type code clear, the rest enciphered; what it sends back is deciphered.
  vq::plat::Socket escuta = vq::plat::EscuteTCP(vq::plat::kIPv4Loopback, 0);
  vq::TSocketTransport t;
  t.SetAddress("127.0.0.1:" + std::to_string(escuta.PortaLocal()));
  t.SetCriptografia(true);
  t.SetConnected(true);
  vq::plat::Socket par = escuta.Aceite(10000);
  ASSERT_TRUE(par.Aberto());

  auto bloco = vq::TDataBlock::Crie();
  bloco->SetSignature(0xDA04);
  const std::uint8_t payload[] = {8, 0, 0, 0, 13, 0, 0, 0, 'v', 0, 'q', 0, 'T', 0, 'e', 0, 's', 0, 't', 0,
                                  'e', 0, '.', 0, 'S', 0, 'e', 0, 'r', 0, 'v', 0, '1', 0};
  bloco->Write(payload, sizeof payload);
  const auto s = bloco->AsStream();
  const std::vector<unsigned char> claro(s.begin(), s.end());
  ASSERT_EQ(claro.size(), 42u);
  t.Send(bloco);

  std::vector<unsigned char> recebido(claro.size());
  std::size_t lidos = 0;
  for (int i = 0; i < 100 && lidos < recebido.size(); ++i) {
    auto n = par.RecebaAte(recebido.data() + lidos, recebido.size() - lidos, 10000);
    ASSERT_TRUE(n.has_value() && *n > 0);
    lidos += *n;
  }
  ASSERT_EQ(lidos, claro.size());
  EXPECT_EQ(Hex(recebido, 0, 12), Hex(claro, 0, 12));
  EXPECT_NE(Hex(recebido, 12, 30), Hex(claro, 12, 30));
  auto esperado = claro;
  vq::CifreBlocoDados(esperado.data(), esperado.size());
  EXPECT_EQ(recebido, esperado);

  // The peer answers with the same enciphered bytes as a reply.
  recebido[1] = 0xDB;
  par.EnvieTudo(recebido.data(), recebido.size());
  auto resposta = t.Receive(true, 0);
  ASSERT_TRUE(resposta);
  const auto r = resposta->AsStream();
  auto claroResposta = claro;
  claroResposta[1] = 0xDB;
  EXPECT_EQ(std::vector<unsigned char>(r.begin(), r.end()), claroResposta);
  t.SetConnected(false);
}

TEST(CryptoSocketSemFrase, ErroNomeiaAConfiguracao) {
  vq::LimpeFraseCriptografia();
  EXPECT_FALSE(vq::FraseCriptografiaDefinida());
  auto b = Bloco(30);
  try {
    vq::CifreBlocoDados(b.data(), b.size());
    FAIL() << "no error without the pass phrase";
  } catch (const vq::EFraseCriptografiaAusente& e) {
    EXPECT_NE(std::string(e.what()).find("[Seguranca] FraseCriptografia"), std::string::npos);
  }
  EXPECT_EQ(b, Bloco(30));
  vq::DefinaFraseCriptografia("");
  EXPECT_FALSE(vq::FraseCriptografiaDefinida());
}

}  // namespace
