// The value codec byte for byte, malformed input, the object table, and the
// two halves of the interpreter talking through an in-memory wire.
#include "transport/uvqDataBlockInterpreter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "transport/uvqAutomacao.h"
#include "transport/uvqDataBlock.h"

namespace {

using namespace vq;

// Renders each byte as two uppercase hex digits, high nibble first, with no separators, so {0x0A,
// 0xFF} becomes "0AFF"; expected strings written with spaces are therefore passed through
// SemEspacos before comparing.
std::string Hex(std::span<const std::uint8_t> b) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (std::uint8_t c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

// Spaces are stripped first, then two characters are parsed at a time; a trailing odd digit is
// dropped by the i + 1 < size test, and "" yields an empty vector, which the malformed-input cases
// rely on.
std::vector<std::uint8_t> DeHex(std::string_view h) {
  std::vector<std::uint8_t> r;
  std::string limpo;
  for (char c : h)
    if (c != ' ') limpo += c;
  for (std::size_t i = 0; i + 1 < limpo.size(); i += 2)
    r.push_back(static_cast<std::uint8_t>(std::stoi(limpo.substr(i, 2), nullptr, 16)));
  return r;
}

// Lets expected bytes be written in readable four-byte groups while still matching Hex's unspaced
// output.
std::string SemEspacos(std::string_view h) {
  std::string s;
  for (char c : h)
    if (c != ' ') s += c;
  return s;
}

// Payload bytes of one encoded value.
std::string Codifique(TDataBlockInterpreter& i, const Variante& v) {
  TDataBlock b;
  i.WriteVariant(v, b);
  auto s = b.AsStream();
  // The first 8 bytes of the stream are the block header (signature and declared payload size), so
  // skipping them leaves only the encoded value.
  return Hex(s.subspan(8));
}

// The bytes are written as payload behind a fresh header, so ReadVariant starts at the value's
// type tag; flags receives the by-reference and variant markers that ReadVariant reports.
Variante Decodifique(TDataBlockInterpreter& i, std::string_view hex, unsigned& flags) {
  TDataBlock b;
  const auto bytes = DeHex(hex);
  b.Write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  return i.ReadVariant(flags, b);
}

// A sender that only counts what it is given.
class Contador : public ISendDataBlock {
 public:
  // Records each block's signature and returns no reply, so tests can count blocks sent, and any
  // call that waits for an answer gets nothing back.
  PDataBlock Send(const PDataBlock& b, bool) override {
    enviados.push_back(b->Signature());
    return nullptr;
  }
  std::vector<std::int32_t> enviados;
};

// ---------------------------------------------------------------- value encoding

struct CasoValor {
  const char* nome;
  Variante valor;
  const char* hex;
};

// Each value is a 4-byte little-endian type tag followed by its payload, and decoding the same
// bytes must give the value back. Example: i2 -2 is tag 02000000 then FEFF; the text "Aé" is a
// count of two UTF-16 units, then 4100 and E900; a code point above the 16-bit range takes two
// units; true is the 16-bit FFFF; decimal writes only its tag.
TEST(CodificacaoValores, CadaTipoDaTabelaDeTamanhos) {
  Contador c;
  TDataBlockInterpreter i(&c, "");
  const std::int16_t i2 = -2;
  const std::vector<CasoValor> casos = {
      {"empty", Variante(), "00000000"},
      {"null", Variante::Nulo(), "01000000"},
      {"i2", Variante::Escalar(VT_I2, &i2), "02000000 FEFF"},
      {"i4", Variante(std::int32_t{0x12345678}), "03000000 78563412"},
      {"r4", Variante::R4(1.5f), "04000000 0000C03F"},
      {"r8", Variante(1.5), "05000000 000000000000F83F"},
      {"cy", Variante::Moeda(123456), "06000000 40E2010000000000"},
      {"date", Variante::Data(2.0), "07000000 0000000000000040"},
      {"bstr vazia", Variante(""), "08000000 00000000"},
      {"bstr", Variante("A\xC3\xA9"), "08000000 02000000 4100 E900"},
      {"bstr surrogates", Variante("\xF0\x9F\x98\x80"), "08000000 02000000 3DD8 00DE"},
      {"error", Variante::Erro(static_cast<std::int32_t>(0x80004005u)), "0A000000 05400080"},
      {"bool true", Variante(true), "0B000000 FFFF"},
      {"bool false", Variante(false), "0B000000 0000"},
      {"decimal", Variante::Escalar(VT_DECIMAL, nullptr), "0E000000"},
      {"i1", Variante::I1(-1), "10000000 FF"},
      {"ui1", Variante::UI1(200), "11000000 C8"},
      {"ui2", Variante::UI2(0xBEEF), "12000000 EFBE"},
      {"ui4", Variante::UI4(0xDEADBEEFu), "13000000 EFBEADDE"},
  };
  for (const CasoValor& caso : casos) {
    SCOPED_TRACE(caso.nome);
    EXPECT_EQ(Codifique(i, caso.valor), SemEspacos(caso.hex));
    // Starting from 99 proves ReadVariant sets the flags to zero for a plain value rather than
    // leaving them alone.
    unsigned flags = 99;
    EXPECT_EQ(Decodifique(i, caso.hex, flags), caso.valor);
    EXPECT_EQ(flags, 0u);
  }
}

TEST(CodificacaoValores, TextoGuardaCadaUnidadeUtf16) {
  // Received code units come back out unchanged, unpaired surrogates
  // included; inside they are the three-byte form of their code point.
  Contador c;
  TDataBlockInterpreter i(&c, "");
  struct Caso {
    const char* nome;
    const char* hex;
    std::string interno;
  };
  const Caso casos[] = {
      {"lone high at start", "08000000 02000000 3DD8 4100", "\xED\xA0\xBD" "A"},
      {"lone high in the middle", "08000000 03000000 4100 3DD8 4200", "A\xED\xA0\xBD" "B"},
      {"lone high at end", "08000000 02000000 4100 3DD8", "A\xED\xA0\xBD"},
      {"lone low at start", "08000000 02000000 00DE 4100", "\xED\xB8\x80" "A"},
      {"lone low in the middle", "08000000 03000000 4100 00DE 4200", "A\xED\xB8\x80" "B"},
      {"lone low at end", "08000000 02000000 4100 00DE", "A\xED\xB8\x80"},
      {"reversed pair", "08000000 04000000 4100 00DE 3DD8 4200", "A\xED\xB8\x80\xED\xA0\xBD" "B"},
      {"valid pair", "08000000 04000000 4100 3DD8 00DE 4200", "A\xF0\x9F\x98\x80" "B"},
      {"high, pair, low", "08000000 04000000 3DD8 3DD8 00DE 00DE", "\xED\xA0\xBD\xF0\x9F\x98\x80\xED\xB8\x80"},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.nome);
    unsigned flags = 0;
    const Variante v = Decodifique(i, k.hex, flags);
    // A valid high-low pair becomes one four-byte UTF-8 sequence, while a low unit followed by a
    // high one is not joined, so "reversed pair" keeps two separate three-byte forms.
    EXPECT_EQ(v.ComoTexto(), k.interno);
    // Re-encoding must give back exactly the received units, so no text is lost or replaced.
    EXPECT_EQ(Codifique(i, v), SemEspacos(k.hex));
  }
}

// A by-reference value sets 0x4000 in the tag. A plain reference is followed by the pointed-to
// payload (i4 7 is 03400000 07000000); a reference to a variant writes tag 00400000 and then the
// complete inner value with its own tag, so the short 5 travels as an i2. Decoding returns the
// pointed-to value and reports vfByRef, plus vfVariant in the variant form.
TEST(CodificacaoValores, PorReferenciaEAtravesDeVariante) {
  Contador c;
  TDataBlockInterpreter i(&c, "");
  Variante texto("ab");
  Variante numero(std::int32_t{7});
  Variante curto = Variante::I2(5);
  struct Caso {
    Variante valor;
    const char* hex;
    Variante lido;
    unsigned flags;
  };
  const std::vector<Caso> casos = {
      {Variante::Referencia(texto, false), "08400000 02000000 6100 6200", texto, vfByRef},
      {Variante::Referencia(numero, false), "03400000 07000000", numero, vfByRef},
      {Variante::Referencia(curto, true), "00400000 02000000 0500", curto, vfByRef | vfVariant},
      {Variante::Referencia(texto, true), "00400000 08000000 02000000 6100 6200", texto, vfByRef | vfVariant},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.hex);
    EXPECT_EQ(Codifique(i, caso.valor), SemEspacos(caso.hex));
    unsigned flags = 0;
    EXPECT_EQ(Decodifique(i, caso.hex, flags), caso.lido);
    EXPECT_EQ(flags, caso.flags);
  }
}

// An object held by reference has tag 4009 and is refused when written, with the tag shown in four
// hex digits in the message.
TEST(CodificacaoValores, ObjetoPorReferenciaNaoViaja) {
  Contador c;
  TDataBlockInterpreter i(&c, "");
  Variante alvo(PDespacho{});
  try {
    Codifique(i, Variante::Referencia(alvo, false));
    FAIL() << "a by-reference object must not travel";
  } catch (const EInterpreterError& e) {
    EXPECT_STREQ(e.what(), "Unsupported variant type: 4009");
  }
}

TEST(CodificacaoValores, ObjetoViajaComoIndiceDaTabelaLocal) {
  Contador c;
  TDataBlockInterpreter i(&c, "");
  class Nada : public TObjetoAutomacao {};
  auto a = std::make_shared<Nada>();
  auto b = std::make_shared<Nada>();
  // An object travels as tag 09 plus the index it is given in this interpreter's local table: the
  // first stored gets 0, the next 1.
  EXPECT_EQ(Codifique(i, Variante(PDespacho(a))), "0900000000000000");
  EXPECT_EQ(Codifique(i, Variante(PDespacho(b))), "0900000001000000");
  EXPECT_EQ(i.ObjetoLocal(1).ComoDespacho().get(), b.get());
  // Storing the first object already made slots 0 to 10, so the second one does not move the high
  // mark.
  EXPECT_EQ(i.AltoTabelaObjetos(), 10);
}

// ---------------------------------------------------------------- arrays

std::string HexTexto(const std::string& s) {
  // Builds the expected encoding of a string whose characters are all ASCII: tag 08, the count
  // copied from memory, then each byte followed by 00, which is its UTF-16 unit for ASCII.
  std::string h = "08000000";
  const std::int32_t n = static_cast<std::int32_t>(s.size());
  h += Hex(std::span(reinterpret_cast<const std::uint8_t*>(&n), 4));
  for (char ch : s) h += Hex(std::span(reinterpret_cast<const std::uint8_t*>(&ch), 1)) + "00";
  return h;
}

// Array tag is 0x2000 with the element type, then the dimension count, then every lower bound
// followed by every upper bound: bounds {0,1} and {0,2} give 0, 0, 1, 2. Strings then follow with
// the last index varying fastest: 00, 01, 02, 10, 11, 12.
TEST(CodificacaoMatrizes, TextosEmDuasDimensoesNaOrdemDosIndices) {
  Contador c;
  TDataBlockInterpreter i(&c, "");
  MatrizVariante m(VT_BSTR, {{0, 1}, {0, 2}});
  for (std::int32_t a = 0; a <= 1; ++a)
    for (std::int32_t b = 0; b <= 2; ++b) {
      const std::int32_t idx[2] = {a, b};
      m.DefinaElemento(idx, Variante(std::to_string(a) + std::to_string(b)));
    }
  // Six element encodings follow the header in index order, each a full tagged string.
  const std::string esperado = SemEspacos("08200000 02000000 00000000 00000000 01000000 02000000") +
                               HexTexto("00") + HexTexto("01") + HexTexto("02") + HexTexto("10") +
                               HexTexto("11") + HexTexto("12");
  const Variante v{MatrizVariante(m)};
  EXPECT_EQ(Codifique(i, v), esperado);
  unsigned flags = 0;
  EXPECT_EQ(Decodifique(i, esperado, flags), v);
}

TEST(CodificacaoMatrizes, InteirosViajamComoMemoriaCrua) {
  Contador c;
  TDataBlockInterpreter i(&c, "");
  MatrizVariante m(VT_I4, {{0, 1}, {0, 2}});
  for (std::int32_t a = 0; a <= 1; ++a)
    for (std::int32_t b = 0; b <= 2; ++b) {
      const std::int32_t idx[2] = {a, b};
      m.DefinaElemento(idx, Variante(10 * a + b));
    }
  // The memory keeps the first dimension varying fastest.
  const std::string esperado = SemEspacos(
      "03200000 02000000 00000000 00000000 01000000 02000000 18000000 "
      "00000000 0A000000 01000000 0B000000 02000000 0C000000");
  const Variante v{MatrizVariante(m)};
  EXPECT_EQ(Codifique(i, v), esperado);
  unsigned flags = 0;
  const Variante lido = Decodifique(i, esperado, flags);
  EXPECT_EQ(lido, v);
  const std::int32_t idx[2] = {1, 2};
  // Element (1,2) reads 12 = 10 * 1 + 2, so the decoder maps raw memory back to the right indices.
  EXPECT_EQ(lido.ComoMatriz().Elemento(idx).ComoInteiro(), 12);
}

// In a variant array each element carries its own tag; the third element is itself a byte array
// (tag 11200000, one dimension 0..1, byte count 2, then 01 02), nested inside the outer one.
TEST(CodificacaoMatrizes, VariantesMistasEVetorVazio) {
  Contador c;
  TDataBlockInterpreter i(&c, "");
  MatrizVariante m = MatrizVariante::Vetor(VT_VARIANT, 3);
  m.DefinaElementoNaPosicao(0, Variante(std::int32_t{5}));
  m.DefinaElementoNaPosicao(1, Variante("x"));
  m.DefinaElementoNaPosicao(2, Variante(MatrizVariante::Bytes(std::vector<std::uint8_t>{1, 2})));
  const Variante v{MatrizVariante(m)};
  const std::string esperado = SemEspacos(
      "0C200000 01000000 00000000 02000000 03000000 05000000 08000000 01000000 7800 "
      "11200000 01000000 00000000 01000000 02000000 0102");
  EXPECT_EQ(Codifique(i, v), esperado);
  unsigned flags = 0;
  EXPECT_EQ(Decodifique(i, esperado, flags), v);

  const Variante vazio{MatrizVariante::Bytes({})};
  // An empty vector is written with upper bound -1 (FFFFFFFF) below lower bound 0 and a byte count
  // of 0.
  EXPECT_EQ(Codifique(i, vazio), SemEspacos("11200000 01000000 00000000 FFFFFFFF 00000000"));
  EXPECT_EQ(Decodifique(i, Codifique(i, vazio), flags).ComoMatriz().Contagem(), 0u);
}

// Upper bound -1 on the second dimension makes the element count zero even though the first spans
// 0 to 0x7FFFFFFF, so no size overflow is raised and a byte count of 0 is accepted; re-encoding
// reproduces the same bounds.
TEST(CodificacaoMatrizes, DimensaoVaziaEsvaziaAMatrizPorMaiorQueSejamAsOutras) {
  Contador c;
  TDataBlockInterpreter i(&c, "");
  const std::string bytes = SemEspacos("03200000 02000000 00000000 00000000 FFFFFF7F FFFFFFFF 00000000");
  unsigned flags = 0;
  const Variante v = Decodifique(i, bytes, flags);
  EXPECT_EQ(v.ComoMatriz().Contagem(), 0u);
  EXPECT_EQ(Codifique(i, v), bytes);
}

// ---------------------------------------------------------------- malformed input

TEST(DecodificacaoInvalida, RecusaSemLerAlemDoBloco) {
  Contador c;
  TDataBlockInterpreter i(&c, "");
  std::string fundo;
  // Forty by-reference variant tags nested before a null must be refused, so reading does not
  // follow nesting that deep.
  for (int n = 0; n < 40; ++n) fundo += "00400000";
  fundo += "01000000";
  struct Caso {
    std::string hex;
    const char* mensagem;
  };
  // Truncated or inconsistent input reports "Invalid data packet": a short tag, a count beyond the
  // block or negative, a missing index, zero dimensions, a byte count that disagrees with the
  // bounds (two i4 elements need 8 bytes, not 4), bounds whose product overflows. Unknown tags
  // report "Unsupported variant type" with the tag in hex.
  const std::vector<Caso> casos = {
      {"", "Invalid data packet"},
      {"0800", "Invalid data packet"},
      {"08000000 05000000 4100", "Invalid data packet"},
      {"08000000 FFFFFFFF", "Invalid data packet"},
      {"08000000 FFFFFF7F", "Invalid data packet"},
      {"03000000 0100", "Invalid data packet"},
      {"09000000", "Invalid data packet"},
      {"0D000000", "Unsupported variant type: 000D"},
      {"0D400000", "Unsupported variant type: 400D"},
      {"0C000000", "Unsupported variant type: 000C"},
      {"14000000", "Unsupported variant type: 0014"},
      {"08100000", "Unsupported variant type: 1008"},
      {"0D200000 01000000 00000000 00000000", "Unsupported variant type: 200D"},
      {"08200000 00000000", "Invalid data packet"},
      {"08200000 01000000 00000000 FFFFFF7F", "Invalid data packet"},
      {"03200000 01000000 05000000 02000000 00000000", "Invalid data packet"},
      {"03200000 01000000 00000000 01000000 04000000 01000000", "Invalid data packet"},
      {"11200000 02000000 00000000 00000000 FFFFFF7F FFFFFF7F 00000000", "Invalid data packet"},
      {"08200000 01000000 00000000 00000000 03000000 01000000", "Invalid data packet"},
      {fundo, "Invalid data packet"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.hex);
    unsigned flags = 0;
    try {
      Decodifique(i, caso.hex, flags);
      ADD_FAILURE() << "accepted";
    } catch (const Excecao& e) {
      EXPECT_STREQ(e.what(), caso.mensagem);
      // Only the unsupported-type errors come from EInterpreterError; the invalid-packet errors
      // are another Excecao, and the check requires exactly that split.
      const bool ehDoInterpretador = dynamic_cast<const EInterpreterError*>(&e) != nullptr;
      EXPECT_EQ(ehDoInterpretador, std::string(caso.mensagem).starts_with("Unsupported"));
    }
  }
}

// ---------------------------------------------------------------- object table

TEST(TabelaObjetos, CresceDezAlemDoPrimeiroIndiceLivre) {
  Contador c;
  TDataBlockInterpreter i(&c, "");
  class Nada : public TObjetoAutomacao {};
  // An empty table reports -1; the first store grows it to slots 0 to 10, so eleven stores fit
  // without more growth.
  EXPECT_EQ(i.AltoTabelaObjetos(), -1);
  for (int n = 0; n <= 10; ++n) EXPECT_EQ(i.StoreLocalObject(Variante(PDespacho(std::make_shared<Nada>()))), n);
  EXPECT_EQ(i.AltoTabelaObjetos(), 10);

  // The last slot is emptied like any other and taken again first.
  i.ReleaseLocalObject(10);
  EXPECT_TRUE(i.ObjetoLocal(10).EhVazio());
  EXPECT_EQ(i.StoreLocalObject(Variante(PDespacho(std::make_shared<Nada>()))), 10);

  // With every slot taken, index 11 is given and the table grows ten beyond it, to a high mark of
  // 21.
  EXPECT_EQ(i.StoreLocalObject(Variante(PDespacho(std::make_shared<Nada>()))), 11);
  EXPECT_EQ(i.AltoTabelaObjetos(), 21);

  // Indices outside 0..21 are ignored without error or growth.
  i.ReleaseLocalObject(-1);
  i.ReleaseLocalObject(22);
  EXPECT_EQ(i.AltoTabelaObjetos(), 21);
  // Slot 15 exists but holds nothing, so locking it throws.
  EXPECT_THROW(i.LockLocalObject(15), EInterpreterError);
}

TEST(TabelaObjetos, CustoPorObjetoNaoCresceComATabela) {
  // Each object registered or released costs a fixed number of steps: twice
  // the objects, twice the work (a search per object would make it four).
  class Nada : public TObjetoAutomacao {};
  auto passos = [](std::int32_t n) {
    Contador c;
    TDataBlockInterpreter i(&c, "");
    const Variante objeto(PDespacho(std::make_shared<Nada>()));
    bool indicesCertos = true;
    for (std::int32_t k = 0; k < n; ++k) indicesCertos &= i.StoreLocalObject(objeto) == k;
    // Freed slots are taken again lowest first.
    for (std::int32_t k = 0; k < n; k += 2) i.ReleaseLocalObject(k);
    for (std::int32_t k = 0; k < n; k += 2) indicesCertos &= i.StoreLocalObject(objeto) == k;
    for (std::int32_t k = 0; k < n; ++k) i.ReleaseLocalObject(k);
    EXPECT_TRUE(indicesCertos);
    // n object references in one block: n proxies made, then released.
    TDataBlock b;
    for (std::int32_t k = 0; k < n; ++k) {
      // Each pair is tag VT_DISPATCH and index k, an object reference from the peer; reading it
      // creates one proxy.
      const std::int32_t valor[2] = {VT_DISPATCH, k};
      b.Write(valor, sizeof valor);
    }
    {
      std::vector<Variante> proxies;
      unsigned flags = 0;
      for (std::int32_t k = 0; k < n; ++k) proxies.push_back(i.ReadVariant(flags, b));
      EXPECT_EQ(i.ProxiesVivos(), static_cast<std::size_t>(n));
    }
    EXPECT_EQ(i.ProxiesVivos(), 0u);
    EXPECT_EQ(c.enviados.size(), static_cast<std::size_t>(n));
    return i.PassosTabelas();
  };
  // The first bound allows 30 table steps per object; the second allows the doubled run at most
  // 2.1 times the work of the first.
  const std::uint64_t p1 = passos(100000), p2 = passos(200000);
  EXPECT_LE(p1, 100000u * 30);
  EXPECT_LE(p2, p1 * 2 + p1 / 10);
}

// ---------------------------------------------------------------- both halves

const char* const kClsidEco = "{7A1E0C11-3B2D-4C5E-9F60-718293A4B5C6}";
const char* const kClsidSoWeb = "{7A1E0C11-3B2D-4C5E-9F60-718293A4B5C7}";

// Dobre writes its first two arguments in place, which by-reference parameters carry back to the
// caller; Falhe throws; Filho returns a new Eco; Valor is a property held in FValor.
class Eco : public TObjetoAutomacao {
 public:
  Eco() {
    RegistreMetodo("Eco", [](Argumentos& a) { return a[0]; });
    RegistreMetodo("Dobre", [](Argumentos& a) {
      a.Defina(0, Variante(a[0].ComoInteiro() * 2));
      a.Defina(1, Variante(a[1].ComoTexto() + a[1].ComoTexto()));
      return Variante("ok");
    });
    RegistreMetodo("Falhe", [](Argumentos&) -> Variante { throw std::runtime_error("falhou de prop\xC3\xB3sito"); });
    RegistreMetodo("Filho", [](Argumentos&) { return Variante(PDespacho(std::make_shared<Eco>())); });
    RegistrePropriedade(
        "Valor", [this] { return FValor; }, [this](const Variante& v) { FValor = v; });
  }

 private:
  Variante FValor{std::int32_t{0}};
};

// Both classes share one factory and differ only in the first and third flags; in the tests below
// SoWeb is neither listed nor creatable through interpreters set to "Sockets".
void RegistreClassesTeste() {
  RegistreClasse({kClsidEco, "vqTeste.Eco", true, true, true, false, false, [] {
                    return PDespacho(std::make_shared<Eco>());
                  }});
  RegistreClasse({kClsidSoWeb, "vqTeste.SoWeb", false, true, false, false, false, [] {
                    return PDespacho(std::make_shared<Eco>());
                  }});
}

// Copies a block as the wire would.
PDataBlock PeloFio(const PDataBlock& b) {
  // The block is turned into bytes and loaded into a new block with the size check on, so each
  // side gets its own copy and header validation runs on every hop.
  auto bytes = b->AsStream();
  auto r = TDataBlock::Crie();
  r->LoadFromBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()), true);
  return r;
}

// Client and server interpreters joined by an in-memory wire.
class DuasMetades : public ::testing::Test {
 protected:
  struct LadoServidor : ISendDataBlock {
    // Keeps the server's last reply so the client side can collect it after InterpretData returns.
    PDataBlock Send(const PDataBlock& b, bool) override {
      resposta = PeloFio(b);
      return nullptr;
    }
    PDataBlock resposta;
  };
  struct LadoCliente : ISendDataBlock {
    explicit LadoCliente(DuasMetades& d) : FD(d) {}
    // Runs the whole round trip synchronously: the request is copied to the server interpreter,
    // whose reply lands in servidor.resposta; an error reply is fed back to the client
    // interpreter, which throws it to the caller.
    PDataBlock Send(const PDataBlock& b, bool espera) override {
      enviados.push_back(b->Signature());
      // Clearing first means a request with no reply never hands back the previous call's answer.
      FD.servidor.resposta.reset();
      FD.interpServidor.InterpretData(PeloFio(b));
      PDataBlock r = std::move(FD.servidor.resposta);
      // As the connection does: an error reply is raised here.
      if (r && (r->Signature() & asMask) == asError) FD.interpCliente.InterpretData(r);
      // Calls that do not wait still run on the server but get no reply block.
      return espera ? r : nullptr;
    }
    DuasMetades& FD;
    std::vector<std::int32_t> enviados;
  };

  void SetUp() override { RegistreClassesTeste(); }

  // The senders are declared before the interpreters, so the pointers passed to them refer to
  // members already built.
  LadoServidor servidor;
  LadoCliente cliente{*this};
  TDataBlockInterpreter interpServidor{&servidor, "Sockets"};
  TDataBlockInterpreter interpCliente{&cliente, "Sockets"};
};

TEST_F(DuasMetades, CriaPorNomeOuIdentificadorEChamaComPorRef) {
  // The object is created both by its registered name and by its class identifier string.
  for (const char* nome : {"vqTeste.Eco", kClsidEco}) {
    SCOPED_TRACE(nome);
    const Variante obj = interpCliente.CallCreateObject(nome);
    ASSERT_EQ(obj.Tipo(), VT_DISPATCH);
    std::int32_t n = 21;
    std::string s = "ab\xC3\xA9";
    // n and s return doubled: 21 becomes 42 and the text is repeated.
    EXPECT_EQ(Chame(obj, "Dobre", {PorRef(n), PorRef(s)}).ComoTexto(), "ok");
    EXPECT_EQ(n, 42);
    EXPECT_EQ(s, "ab\xC3\xA9"
                 "ab\xC3\xA9");
    // "eco" reaches the method registered as "Eco", so name lookup ignores case.
    EXPECT_EQ(Chame(obj, "eco", {"texto"}).ComoTexto(), "texto");
  }
}

TEST_F(DuasMetades, PorRefDeVarianteVoltaComOutroTipo) {
  const Variante obj = interpCliente.CallCreateObject("vqTeste.Eco");
  Variante n(std::int32_t{4});
  Variante s("x");
  // The server's new values reach the caller's own Variante objects through the references.
  Chame(obj, "Dobre", {PorRef(n), PorRef(s)});
  EXPECT_EQ(n.ComoInteiro(), 8);
  EXPECT_EQ(s.ComoTexto(), "xx");
}

TEST_F(DuasMetades, PropriedadesEObjetosDevolvidos) {
  const Variante obj = interpCliente.CallCreateObject("vqTeste.Eco");
  DefinaProp(obj, "Valor", Variante("v1"));
  EXPECT_EQ(PegueProp(obj, "Valor").ComoTexto(), "v1");
  // The returned object arrives as a new proxy that can be called in turn.
  const Variante filho = Chame(obj, "Filho");
  EXPECT_EQ(Chame(filho, "Eco", {std::int32_t{3}}).ComoInteiro(), 3);
}

TEST_F(DuasMetades, ErrosDoServidorChegamAoChamador) {
  const Variante obj = interpCliente.CallCreateObject("vqTeste.Eco");
  try {
    // An unknown method name raises a plain Excecao, not the automation error type, with the name
    // in the message.
    Chame(obj, "NaoExiste");
    FAIL();
  } catch (const EOleSysError&) {
    FAIL() << "an unknown name is not an automation error";
  } catch (const Excecao& e) {
    EXPECT_STREQ(e.what(), "Method 'NaoExiste' not supported by automation object");
  }
  // An exception thrown by the server method arrives as EOleException with its text and E_FAIL.
  try {
    Chame(obj, "Falhe");
    FAIL();
  } catch (const EOleException& e) {
    EXPECT_STREQ(e.what(), "falhou de prop\xC3\xB3sito");
    EXPECT_EQ(e.ErrorCode(), E_FAIL);
  }
  EXPECT_THROW(
      {
        try {
          // SoWeb exists but is not offered through "Sockets", so creation fails with its
          // identifier in the message.
          interpCliente.CallCreateObject(kClsidSoWeb);
        } catch (const Excecao& e) {
          EXPECT_EQ(std::string(e.what()), std::string("Object not available: ") + kClsidSoWeb);
          throw;
        }
      },
      Excecao);
  EXPECT_THROW(interpCliente.CallCreateObject("vqTeste.Inexistente"), Excecao);
}

TEST_F(DuasMetades, DoisNomesNaoSaoEnviados) {
  const Variante obj = interpCliente.CallCreateObject("vqTeste.Eco");
  const std::size_t antes = cliente.enviados.size();
  const std::string nomes[2] = {"Eco", "Arg"};
  DISPID ids[2] = {0, 0};
  // Asking for two names at once returns E_NOTIMPL without sending a block.
  EXPECT_EQ(obj.ComoDespacho()->GetIDsOfNames(nomes, ids), E_NOTIMPL);
  EXPECT_EQ(cliente.enviados.size(), antes);
}

TEST_F(DuasMetades, SoltarOProxyLiberaOObjetoDoServidor) {
  Variante obj = interpCliente.CallCreateObject("vqTeste.Eco");
  // The proxy holds the index of the real object in the server interpreter's table.
  const std::int32_t indice = std::static_pointer_cast<TDataDispatch>(obj.ComoDespacho())->DispatchIndex();
  EXPECT_EQ(interpServidor.ObjetoLocal(indice).Tipo(), VT_DISPATCH);
  EXPECT_EQ(interpCliente.ProxiesVivos(), 1u);
  // Dropping the last reference to the proxy sends a free-object call, which empties the server
  // slot.
  obj = Variante();
  EXPECT_EQ(cliente.enviados.back(), CallSig | asFreeObject);
  EXPECT_TRUE(interpServidor.ObjetoLocal(indice).EhVazio());
  EXPECT_EQ(interpCliente.ProxiesVivos(), 0u);
}

TEST_F(DuasMetades, BytesDaRespostaDeInvoke) {
  // A hand-made invoke without a result slot: the reply carries the HRESULT
  // and then only the by-reference values, in argument position order.
  const Variante obj = interpCliente.CallCreateObject("vqTeste.Eco");
  const std::int32_t indice = std::static_pointer_cast<TDataDispatch>(obj.ComoDespacho())->DispatchIndex();
  DISPID id = 0;
  const std::string nome = "Dobre";
  ASSERT_EQ(obj.ComoDespacho()->GetIDsOfNames(std::span(&nome, 1), std::span(&id, 1)), S_OK);

  Variante n(std::int32_t{5});
  Variante s("q");
  auto pedido = TDataBlock::Crie();
  // The by-reference values are written s first, then n, and the reply lists them in that same
  // order.
  for (const Variante& v : {Variante(indice), Variante(id), Variante(std::int32_t{1}), Variante(false),
                            Variante(std::int32_t{2}), Variante(std::int32_t{0}), Variante::Referencia(s, false),
                            Variante::Referencia(n, false)})
    interpCliente.WriteVariant(v, *pedido);
  pedido->SetSignature(CallSig | asInvoke);
  interpServidor.InterpretData(PeloFio(pedido));
  ASSERT_TRUE(servidor.resposta);
  EXPECT_EQ(servidor.resposta->Signature(), ResultSig | asInvoke);
  // HRESULT 0 as an i4, then "qq" by reference, then 10 (0A) by reference: n was 5 and s was "q".
  EXPECT_EQ(Hex(servidor.resposta->AsStream().subspan(8)),
            SemEspacos("03000000 00000000  08400000 02000000 7100 7100  03400000 0A000000"));
}

TEST_F(DuasMetades, AcaoDesconhecidaViraRespostaDeErro) {
  auto pedido = TDataBlock::Crie();
  // 0x20 is not a known action, so the server answers with an error block whose message gives it
  // in decimal, 32.
  pedido->SetSignature(CallSig | 0x20);
  interpServidor.InterpretData(pedido);
  ASSERT_TRUE(servidor.resposta);
  EXPECT_EQ(servidor.resposta->Signature(), ResultSig | asError);
  try {
    interpCliente.InterpretData(servidor.resposta);
    FAIL();
  } catch (const Excecao& e) {
    EXPECT_STREQ(e.what(), "Invalid action received: 32");
  }
}

TEST_F(DuasMetades, PedidoMalFormadoViraRespostaDeErro) {
  auto pedido = TDataBlock::Crie();
  // The text count 0x7FFFFFFF exceeds the block, so decoding fails on the server and the message
  // comes back as the error payload.
  const auto bytes = DeHex("03000000 00000000 08000000 FFFFFF7F");
  pedido->Write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  pedido->SetSignature(CallSig | asGetID);
  interpServidor.InterpretData(PeloFio(pedido));
  ASSERT_TRUE(servidor.resposta);
  EXPECT_EQ(servidor.resposta->Signature(), ResultSig | asError);
  unsigned flags = 0;
  EXPECT_EQ(interpCliente.ReadVariant(flags, *servidor.resposta).ComoTexto(), "Invalid data packet");
}

TEST_F(DuasMetades, ListaDeServidores) {
  const Variante lista = interpCliente.SendGetServerList();
  ASSERT_TRUE(lista.EhMatriz());
  const auto nomes = lista.ComoMatriz().ComoTextos();
  EXPECT_NE(std::find(nomes.begin(), nomes.end(), "vqTeste.Eco"), nomes.end());
  EXPECT_EQ(std::find(nomes.begin(), nomes.end(), "vqTeste.SoWeb"), nomes.end());

  // Nothing is marked with this value: the list is null.
  LadoServidor s2;
  TDataBlockInterpreter semClasses(&s2, "Nenhum");
  // A list request sent to an interpreter marked "Nenhum" replies with null.
  auto pedido = TDataBlock::Crie();
  pedido->SetSignature(CallSig | asGetAppServers);
  semClasses.InterpretData(pedido);
  unsigned flags = 0;
  EXPECT_TRUE(interpCliente.ReadVariant(flags, *s2.resposta).EhNulo());
}

// A block whose signature is an error reply makes InterpretData throw its text payload as the
// message and send nothing back.
TEST(InterpretData, RespostaDeErroLevantaAMensagemDoPar) {
  Contador c;
  TDataBlockInterpreter i(&c, "");
  auto b = TDataBlock::Crie();
  i.WriteVariant(Variante("Servidor indispon\xC3\xADvel"), *b);
  b->SetSignature(ResultSig | asError);
  try {
    i.InterpretData(b);
    FAIL();
  } catch (const Excecao& e) {
    EXPECT_STREQ(e.what(), "Servidor indispon\xC3\xADvel");
  }
  EXPECT_TRUE(c.enviados.empty());
}

}  // namespace
