// Known answers of the key derivation, the tail mask and the AES-256 routine.
#include "transport/uvqAES_256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The expected values below were computed apart from this code (Python's
// hashlib and the openssl command line).
const std::string kFrase = "0123456789abcdefghijklmnopqrstuv";

std::vector<unsigned char> Hex(const std::string& h) {
  std::vector<unsigned char> v;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
    v.push_back(static_cast<unsigned char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  }
  return v;
}

std::string ParaHex(const unsigned char* p, std::size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

TEST(AES256, BufferDaChaveSegueAsRegrasDoTamanho) {
  // 32 characters: 256 bytes of 32, the UTF-16LE units of the first 16 characters on top.
  auto b = vq::BufferChaveAES256(u"0123456789abcdefghijklmnopqrstuv");
  ASSERT_EQ(b.size(), 256u);
  EXPECT_EQ(b[0], '0');
  EXPECT_EQ(b[1], 0);
  EXPECT_EQ(b[30], 'f');
  EXPECT_EQ(b[31], 0);
  EXPECT_EQ(b[32], 32);
  EXPECT_EQ(b[255], 32);

  // Odd length: only the low byte of the last unit taken.
  auto c = vq::BufferChaveAES256(u"\u00e7\u0101\u0102");
  ASSERT_EQ(c.size(), 256u);
  EXPECT_EQ(c[0], 0xE7);
  EXPECT_EQ(c[1], 0x00);
  EXPECT_EQ(c[2], 0x01);
  EXPECT_EQ(c[3], 3);  // filler, not the high byte 0x01

  EXPECT_EQ(vq::BufferChaveAES256(u""), std::vector<unsigned char>(256, 0));

  // 300 characters: the buffer is the first 300 bytes of the UTF-16LE form.
  auto longa = vq::BufferChaveAES256(std::u16string(300, u'x'));
  ASSERT_EQ(longa.size(), 300u);
  EXPECT_EQ(longa[298], 'x');
  EXPECT_EQ(longa[299], 0);
}

TEST(AES256, DerivacaoDaChaveRespostasConhecidas) {
  struct Caso {
    std::string frase;
    std::string sha256;
  };
  const Caso casos[] = {
      {kFrase, "d3964f894d80fe9187e1c3be4a211c1bed08aa36fdf365733d727c91f917903b"},
      {"", "5341e6b2646979a70e57653007a1f310169421ec9bdd9f1a5648f75ade005af1"},
      {"A\xc3\xa7\xc3\xa3o", "756b324ac7ddda2ae5ba78469a2c790d8e2455549b9248fd91454f18061a2f12"},
      {std::string(300, 'x'), "21d86423955a661e148a7c2e525fecb65259454c7dcea4814d208af1283aa829"},
  };
  for (const auto& c : casos) {
    auto k = vq::DeriveChaveAES256(c.frase);
    EXPECT_EQ(ParaHex(k.data(), k.size()), c.sha256) << c.frase.size();
  }
}

TEST(AES256, MascaraRespostasConhecidas) {
  auto m = vq::GereMascaraCauda(kFrase);
  EXPECT_EQ(ParaHex(m.data(), 32),
            "3182c7c449b6ba48795cb294a854ecaf0ba9a71c7411dfb9752159f30383fa2d");
  EXPECT_EQ(ParaHex(m.data() + 8160, 32),
            "d48a2ed8555bde089e2d787a5dad0e39bea23ff065aecd3fe78623bbd07c636b");
}

TEST(AES256, MascaraDaVoltaNaTabela) {
  auto m = vq::GereMascaraCauda(kFrase);
  std::vector<unsigned char> d(20, 0);
  vq::ApliqueMascaraCauda(m, d.data(), d.size(), 8190);
  EXPECT_EQ(d[0], 0x63);
  EXPECT_EQ(d[1], 0x6b);
  for (std::size_t i = 2; i < d.size(); ++i) EXPECT_EQ(d[i], m[i - 2]) << i;
  // Offsets beyond the table count modulo its size.
  std::vector<unsigned char> e(3, 0);
  vq::ApliqueMascaraCauda(m, e.data(), e.size(), 3 * 8192 + 1);
  EXPECT_EQ(ParaHex(e.data(), 3), "82c7c4");
}

TEST(AES256, UmBlocoRespostaConhecida) {
  vq::TAES256 aes(kFrase);
  auto claro = Hex("00112233445566778899aabbccddeeff");
  std::vector<unsigned char> out(16);
  aes.Execute(vq::TDirecaoAES::Cifrar, claro.data(), out.data(), 16);
  EXPECT_EQ(ParaHex(out.data(), 16), "ddf66f0429fd36cba66ebce115ebe320");
  aes.Execute(vq::TDirecaoAES::Decifrar, out.data(), out.data(), 16);
  EXPECT_EQ(out, claro);
}

TEST(AES256, BlocosIndependentesECaudaMascarada) {
  vq::TAES256 aes(kFrase);
  // Two equal blocks give two equal cipher blocks (no chaining); the 10
  // trailing zero bytes take the mask from offset 32.
  auto dados = Hex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
  dados.resize(42, 0);
  const auto original = dados;
  aes.Execute(vq::TDirecaoAES::Cifrar, dados.data(), dados.data(), 42);
  EXPECT_EQ(ParaHex(dados.data(), 42),
            "ddf66f0429fd36cba66ebce115ebe320ddf66f0429fd36cba66ebce115ebe320"
            "679810b1a64dd8584528");
  aes.Execute(vq::TDirecaoAES::Decifrar, dados.data(), dados.data(), 42);
  EXPECT_EQ(dados, original);
}

TEST(AES256, EntradaESaidaSeparadasEAusentes) {
  vq::TAES256 aes(kFrase);
  std::vector<unsigned char> in(21, 0), out(21, 0xEE);
  aes.Execute(vq::TDirecaoAES::Cifrar, in.data(), out.data(), 21);
  EXPECT_EQ(in, std::vector<unsigned char>(21, 0));  // input untouched
  EXPECT_EQ(ParaHex(out.data() + 16, 5), ParaHex(aes.Mascara().data() + 16, 5));

  // Absent pointers, zero and negative sizes change nothing.
  std::vector<unsigned char> x(16, 7);
  aes.Execute(vq::TDirecaoAES::Cifrar, nullptr, x.data(), 16);
  aes.Execute(vq::TDirecaoAES::Cifrar, x.data(), nullptr, 16);
  aes.Execute(vq::TDirecaoAES::Cifrar, x.data(), x.data(), 0);
  aes.Execute(vq::TDirecaoAES::Cifrar, x.data(), x.data(), -5);
  aes.Execute(vq::TDirecaoAES::Cifrar, x.data(), x.data(), -32);
  EXPECT_EQ(x, std::vector<unsigned char>(16, 7));
}

}  // namespace
