// Data block header, positions and the loading of received buffers.
#include "transport/uvqDataBlock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "support/uvqUpdException.h"

namespace {

using namespace vq;

// Builds received bytes: signature, declared payload size, then carga filler bytes of 0xAB, so the
// declared size may differ from the real one.
std::vector<std::uint8_t> Buffer(std::int32_t assinatura, std::int32_t declarado, std::size_t carga) {
  std::vector<std::uint8_t> b(8 + carga, 0xAB);
  std::memcpy(b.data(), &assinatura, 4);
  std::memcpy(b.data() + 4, &declarado, 4);
  return b;
}

TEST(DataBlock, CabecalhoCarimbadoAoSerLido) {
  TDataBlock b;
  EXPECT_EQ(b.PayloadSize(), 0);
  b.SetSignature(CallSig | asGetID);
  const std::uint32_t x = 0xDDCCBBAA;
  b.Write(&x, 4);
  auto s = b.AsStream();
  ASSERT_EQ(s.size(), 12u);
  // The header is the signature then the payload size 4, both little-endian, and the payload
  // follows as written.
  EXPECT_EQ(std::vector<std::uint8_t>(s.begin(), s.end()),
            (std::vector<std::uint8_t>{0x03, 0xDA, 0, 0, 4, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD}));

  // Clear keeps the signature and nothing else.
  b.Clear();
  EXPECT_EQ(b.PayloadSize(), 0);
  EXPECT_EQ(b.Signature(), CallSig | asGetID);
  // Positions count from the start of the block, so after the 8-byte header an empty payload
  // leaves both at 8.
  EXPECT_EQ(b.ReadPos(), 8);
  EXPECT_EQ(b.WritePos(), 8);
}

TEST(DataBlock, LeituraNuncaPassaDoFim) {
  TDataBlock b;
  const std::uint8_t dados[3] = {1, 2, 3};
  b.Write(dados, 3);
  std::uint8_t destino[8] = {};
  // Read copies only what remains, 3 of the 8 asked, then 0, without reading past the end.
  EXPECT_EQ(b.Read(destino, 8), 3);
  EXPECT_EQ(b.Read(destino, 8), 0);
  EXPECT_EQ(b.Restante(), 0);
}

TEST(DataBlock, CarregarBufferRecebido) {
  struct Caso {
    const char* nome;
    std::vector<std::uint8_t> bytes;
    bool conferir;
    bool aceito;
    std::int32_t declarado;
    std::int32_t carga;
  };
  // Fewer than 8 bytes are refused; 0xDC02 is refused while 0x7FFFDB02 is accepted, so only the
  // low bits of the signature are checked. With the check on, declared 6 against 5 real bytes is
  // refused; with it off, 6 is returned and the payload keeps its 5.
  const std::vector<Caso> casos = {
      {"so o cabecalho", Buffer(ResultSig | asInvoke, 0, 0), true, true, 0, 0},
      {"com carga", Buffer(CallSig | asInvoke, 5, 5), true, true, 5, 5},
      {"sete bytes", std::vector<std::uint8_t>(7, 0), false, false, 0, 0},
      {"tipo errado", Buffer(0xDC02, 0, 0), false, false, 0, 0},
      {"bits altos ignorados", Buffer(0x7FFFDB02, 0, 0), true, true, 0, 0},
      {"tamanho diferente conferido", Buffer(ResultSig | asInvoke, 6, 5), true, false, 0, 0},
      // Without the check the declared size is handed back for the caller to compare.
      {"tamanho diferente sem conferir", Buffer(ResultSig | asInvoke, 6, 5), false, true, 6, 5},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    TDataBlock b;
    if (!c.aceito) {
      try {
        b.LoadFromBuffer(c.bytes.data(), static_cast<std::int32_t>(c.bytes.size()), c.conferir);
        ADD_FAILURE() << "accepted";
      } catch (const Excecao& e) {
        EXPECT_STREQ(e.what(), "Invalid data packet");
      }
      continue;
    }
    EXPECT_EQ(b.LoadFromBuffer(c.bytes.data(), static_cast<std::int32_t>(c.bytes.size()), c.conferir), c.declarado);
    EXPECT_EQ(b.PayloadSize(), c.carga);
    std::int32_t assinatura;
    std::memcpy(&assinatura, c.bytes.data(), 4);
    EXPECT_EQ(b.Signature(), assinatura);
  }
}

// Writing through a filler: the block keeps exactly what was filled, and a
// filler that fails or claims more than its room leaves the block as it was.
TEST(DataBlock, EscritaPorPreenchimento) {
  // The filler gets room for maximo bytes and returns how many it used.
  struct Caso {
    const char* nome;
    std::int32_t maximo;
    std::int32_t usados;  // what the filler returns; -2: it throws
    bool erro;
  };
  const Caso casos[] = {
      {"less than the room", 10, 3, false}, {"all of it", 4, 4, false},     {"nothing", 4, 0, false},
      {"more than the room", 4, 5, true},  {"negative", 4, -1, true},       {"the filler throws", 4, -2, true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    TDataBlock b;
    const std::uint8_t antes[2] = {1, 2};
    b.Write(antes, 2);
    const auto preencha = [&c](std::uint8_t* p) -> std::int32_t {
      if (c.usados == -2) throw Excecao("falhou");
      for (std::int32_t i = 0; i < std::max(c.usados, 0) && i < c.maximo; ++i) p[i] = static_cast<std::uint8_t>(10 + i);
      return c.usados;
    };
    if (c.erro) {
      // On any failure the payload stays at its 2 bytes and the write position returns to 10, the
      // 8-byte header plus 2.
      EXPECT_THROW(b.WriteCom(c.maximo, preencha), Excecao);
      EXPECT_EQ(b.PayloadSize(), 2);
      EXPECT_EQ(b.WritePos(), 10);
      continue;
    }
    EXPECT_EQ(b.WriteCom(c.maximo, preencha), c.usados);
    std::vector<std::uint8_t> esperado{1, 2};
    for (std::int32_t i = 0; i < c.usados; ++i) esperado.push_back(static_cast<std::uint8_t>(10 + i));
    const auto s = b.AsStream();
    EXPECT_EQ(std::vector<std::uint8_t>(s.begin() + 8, s.end()), esperado);
    // The write position moves by the count used, not by the room offered, so the next write
    // follows the filled bytes directly.
    EXPECT_EQ(b.WritePos(), 10 + c.usados);
    // What follows goes right after it.
    const std::uint8_t depois = 99;
    b.Write(&depois, 1);
    EXPECT_EQ(b.AsStream().back(), 99);
    EXPECT_EQ(b.PayloadSize(), 3 + c.usados);
  }
}

}  // namespace
