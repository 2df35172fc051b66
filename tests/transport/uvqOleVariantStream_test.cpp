// Typed entries of the variant stream, byte for byte, and the byte-array value.
#include "transport/uvqOleVariantStream.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Tests TOleVariantStream, a byte stream with a current position, on which typed values are
// written and then read back in sequence. Entries are stored with no type tag, so a reader must
// call the Read methods in the same order as the writes. AsOleVariant and LoadFromOleVariant move
// the content to and from a one-dimensional byte-array variant. A read that lacks bytes throws
// EStreamReadError and leaves the position where it was.
TEST(OleVariantStream, EntradasByteAByte) {
  struct Caso {
    const char* nome;
    std::function<void(vq::TOleVariantStream&)> grave;
    Bytes esperado;
  };
  // Integers are four bytes little-endian, so -2 is FE FF FF FF. Doubles and date-times are
  // eight-byte IEEE values, so 1.5 has high bytes F8 3F. Booleans take one byte. Strings are a
  // four-byte count of UTF-16 code units followed by those units. Byte arrays are a four-byte
  // length followed by the raw bytes.
  const Caso casos[] = {
      {"integer", [](auto& s) { s.WriteInteger(-2); }, {0xFE, 0xFF, 0xFF, 0xFF}},
      {"double", [](auto& s) { s.WriteDouble(1.5); }, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
      // 1900-01-01 12:00 is day 2.5
      {"datetime", [](auto& s) { s.WriteDateTime(2.5); }, {0, 0, 0, 0, 0, 0, 0x04, 0x40}},
      {"true", [](auto& s) { s.WriteBoolean(true); }, {1}},
      {"false", [](auto& s) { s.WriteBoolean(false); }, {0}},
      {"string", [](auto& s) { s.WriteString("A\xC3\xA9"); }, {2, 0, 0, 0, 'A', 0, 0xE9, 0}},
      {"empty string", [](auto& s) { s.WriteString(""); }, {0, 0, 0, 0}},
      {"byte array",
       [](auto& s) { s.WriteOleVariant(vq::Variante(vq::MatrizVariante::Bytes(Bytes{7, 8, 9}))); },
       {3, 0, 0, 0, 7, 8, 9}},
  };
  for (const auto& c : casos) {
    vq::TOleVariantStream s;
    c.grave(s);
    EXPECT_EQ(s.Memory(), c.esperado) << c.nome;
    // Writing leaves the position just past the entry, so consecutive writes append.
    EXPECT_EQ(s.Position(), static_cast<std::int64_t>(c.esperado.size())) << c.nome;
  }
}

TEST(OleVariantStream, IdaEVoltaNaMesmaOrdem) {
  vq::TOleVariantStream s;
  s.WriteInteger(123456);
  s.WriteString("texto com acentuação \xF0\x9F\x98\x80");
  s.WriteBoolean(true);
  s.WriteDouble(-0.25);
  s.WriteOleVariant(vq::Variante(vq::MatrizVariante::Bytes(Bytes{1, 2})));
  s.WriteDateTime(45000.75);
  // The stream is rewound before reading, and the reads below mirror the write order exactly.
  s.Position(0);
  EXPECT_EQ(s.ReadInteger(), 123456);
  EXPECT_EQ(s.ReadString(), "texto com acentuação \xF0\x9F\x98\x80");
  EXPECT_TRUE(s.ReadBoolean());
  EXPECT_EQ(s.ReadDouble(), -0.25);
  EXPECT_EQ(s.ReadOleVariant(), vq::Variante(vq::MatrizVariante::Bytes(Bytes{1, 2})));
  EXPECT_EQ(s.ReadDateTime(), 45000.75);
  // Nothing is left over, so each read consumed exactly what its write produced.
  EXPECT_EQ(s.Restante(), 0u);
}

TEST(OleVariantStream, AsOleVariantEVazio) {
  vq::TOleVariantStream vazio;
  auto v = vazio.AsOleVariant();
  EXPECT_EQ(v.Tipo(), vq::VT_ARRAY | vq::VT_UI1);
  ASSERT_EQ(v.ComoMatriz().Dimensoes(), 1);
  EXPECT_EQ(v.ComoMatriz().Limites()[0].baixo, 0);
  // An empty stream still yields a byte array, with bounds 0..-1, that is, zero elements.
  EXPECT_EQ(v.ComoMatriz().Limites()[0].alto, -1);

  vq::TOleVariantStream s;
  s.WriteInteger(1);
  s.Position(1);
  auto w = s.AsOleVariant();
  // The whole content is copied whatever the position: the position is 1, yet all four bytes of
  // the integer appear and the upper bound is 3.
  EXPECT_EQ(w.ComoMatriz().Memoria(), (Bytes{1, 0, 0, 0}));
  EXPECT_EQ(w.ComoMatriz().Limites()[0].alto, 3);
  // AsOleVariant leaves the position at the end, 4, not where it was before the call.
  EXPECT_EQ(s.Position(), 4);
}

TEST(OleVariantStream, LoadFromOleVariantNaoCortaOFluxo) {
  vq::TOleVariantStream s;
  s.WriteBuffer("abcdef", 6);
  s.LoadFromOleVariant(vq::Variante(vq::MatrizVariante::Bytes(Bytes{'X', 'Y'})));
  EXPECT_EQ(s.Position(), 0);
  // Loading writes the array's bytes from offset 0 over the old content. It keeps the tail cdef
  // and the size of 6, and resets the position to 0.
  EXPECT_EQ(s.Memory(), (Bytes{'X', 'Y', 'c', 'd', 'e', 'f'}));

  // Empty and null change nothing, not even the position.
  s.Position(3);
  s.LoadFromOleVariant(vq::Variante());
  s.LoadFromOleVariant(vq::Variante::Nulo());
  EXPECT_EQ(s.Position(), 3);
  EXPECT_EQ(s.Size(), 6);

  // A variant that is not a byte array is refused in both directions, here a scalar integer and an
  // array of VT_I4.
  EXPECT_THROW(s.LoadFromOleVariant(vq::Variante(std::int32_t{5})), vq::EVariantTypeCastError);
  EXPECT_THROW(s.WriteOleVariant(vq::Variante(vq::MatrizVariante::Vetor(vq::VT_I4, 2))),
               vq::EVariantTypeCastError);
}

TEST(OleVariantStream, LeituraAlemDoFimRecusada) {
  struct Caso {
    const char* nome;
    Bytes conteudo;
    std::function<void(vq::TOleVariantStream&)> leia;
  };
  // Each case gives either too few bytes for a fixed-size value, or a count prefix that is
  // negative or larger than what follows, such as 0x7FFFFFFF.
  const Caso casos[] = {
      {"integer", {1, 2, 3}, [](auto& s) { s.ReadInteger(); }},
      {"double", {1, 2, 3, 4, 5, 6, 7}, [](auto& s) { s.ReadDouble(); }},
      {"boolean", {}, [](auto& s) { s.ReadBoolean(); }},
      {"string short", {3, 0, 0, 0, 'a', 0, 'b', 0}, [](auto& s) { s.ReadString(); }},
      {"string huge count", {0xFF, 0xFF, 0xFF, 0x7F, 'a', 0}, [](auto& s) { s.ReadString(); }},
      {"string negative count", {0xFF, 0xFF, 0xFF, 0xFF}, [](auto& s) { s.ReadString(); }},
      {"array short", {5, 0, 0, 0, 1, 2, 3, 4}, [](auto& s) { s.ReadOleVariant(); }},
      {"array huge count", {0xFF, 0xFF, 0xFF, 0x7F}, [](auto& s) { s.ReadOleVariant(); }},
      {"array negative count", {0xFE, 0xFF, 0xFF, 0xFF}, [](auto& s) { s.ReadOleVariant(); }},
  };
  for (const auto& c : casos) {
    vq::TOleVariantStream s;
    if (!c.conteudo.empty()) s.WriteBuffer(c.conteudo.data(), c.conteudo.size());
    s.Position(0);
    try {
      c.leia(s);
      ADD_FAILURE() << c.nome << ": no error";
    } catch (const vq::EStreamReadError& e) {
      EXPECT_STREQ(e.what(), "Stream read error") << c.nome;
    }
    // A failed read leaves the position at its start, not part-way through.
    EXPECT_EQ(s.Position(), 0) << c.nome;  // nothing consumed
  }
}

}  // namespace
