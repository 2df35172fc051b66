// Tests of the stored-password unscrambling.
#include "transfer/uvqUpdCriptografia.h"

#include "vqtest.h"

namespace {

using namespace vq;

// Each test gets a 20-character key and clears it afterwards, so tests that run later start
// without one.
class SenhaTest : public ::testing::Test {
 protected:
  void SetUp() override { DefinaChaveSenha("k3y0f20charslower9ab"); }
  void TearDown() override { LimpeChaveSenha(); }
};

TEST_F(SenhaTest, ScrambleAndUnscrambleAreInverse) {
  // For each of these passwords the stored form has 20 characters. Unscrambling gives the password
  // back, including a non-ASCII byte and a full 20-character password.
  for (std::string senha : {"secret", "a", "12345678901234567890", "p\xE1ss w"}) {
    std::string guardada = EmbaralheSenha(senha);
    ASSERT_EQ(guardada.size(), 20u);
    EXPECT_EQ(DesembaralheSenha(guardada), senha);
  }
}

TEST_F(SenhaTest, KnownAnswerAndGroupReversal) {
  // With a key of 20 zero-offset blanks... use a key of "A"s: stored byte = clear byte + 'A'.
  DefinaChaveSenha(std::string(20, 'A'));
  std::string guardada;
  // Each group of four bytes is stored reversed, so "DCBA" unscrambles to "ABCD".
  for (char c : std::string("DCBAHGFELKJIPONMTSRQ")) guardada += static_cast<char>(c + 'A');
  EXPECT_EQ(DesembaralheSenha(guardada), "ABCDEFGHIJKLMNOPQRST");
}

TEST_F(SenhaTest, EdgeCases) {
  // Blank input gives empty text, and characters past the first 20 are ignored. Blanks around the
  // password are trimmed, and CompleteComEspacos pads to the length but never cuts.
  EXPECT_EQ(DesembaralheSenha(""), "");
  EXPECT_EQ(DesembaralheSenha("     "), "");
  EXPECT_EQ(DesembaralheSenha("k3y0f20charslower9ab"), "");  // 20 zero bytes
  std::string guardada = EmbaralheSenha("abc");
  EXPECT_EQ(DesembaralheSenha(guardada + "EXTRA"), "abc");
  EXPECT_EQ(DesembaralheSenha(EmbaralheSenha("  pad  ")), "pad");
  EXPECT_EQ(CompleteComEspacos("abc", 5), "abc  ");
  EXPECT_EQ(CompleteComEspacos("abcdef", 5), "abcdef");
}

TEST(SenhaSemChave, MissingKeyIsAnErrorOnlyWhenNeeded) {
  LimpeChaveSenha();
  // Without a key, blank input still gives empty text. Only input that needs the key throws, and
  // the message names ChaveSenha.
  EXPECT_EQ(DesembaralheSenha("   "), "");
  try {
    DesembaralheSenha("xxxxxxxxxxxxxxxxxxxx");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("ChaveSenha"), std::string::npos);
  }
}

}  // namespace
