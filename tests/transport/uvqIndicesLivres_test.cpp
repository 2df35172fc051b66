// The free-slot bitmap against the plain scan it replaces.
#include "transport/uvqIndicesLivres.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace {

using vq::TIndicesLivres;

std::optional<std::size_t> PrimeiroPorVarredura(const std::vector<char>& livre) {
  for (std::size_t i = 0; i < livre.size(); ++i)
    if (livre[i]) return i;
  return std::nullopt;
}

TEST(IndicesLivres, ConcordaComAVarreduraAtravesDosNiveis) {
  // Grows like an object table (by 11) past one and two full levels of the
  // bitmap (64 and 4096 entries), taking and freeing in a scrambled order.
  TIndicesLivres t;
  std::vector<char> livre;
  std::uint32_t semente = 12345;
  auto aleatorio = [&] {
    semente = semente * 1103515245u + 12345u;
    return semente >> 8;
  };
  for (int passo = 0; passo < 25000; ++passo) {
    const std::optional<std::size_t> esperado = PrimeiroPorVarredura(livre);
    ASSERT_EQ(t.Primeiro(), esperado) << "step " << passo;
    if (aleatorio() % 4 != 0) {
      std::size_t i;
      if (esperado) {
        i = *esperado;
      } else {
        i = livre.size();
        livre.resize(i + 11, 1);
        t.Cresca(i + 11);
      }
      t.Ocupe(i);
      livre[i] = 0;
    } else if (!livre.empty()) {
      const std::size_t i = aleatorio() % livre.size();
      if (!livre[i]) {
        t.Libere(i);
        livre[i] = 1;
      }
    }
  }
  EXPECT_GT(livre.size(), 4096u + 64);
  // Everything freed: the first is 0 again; everything taken: none.
  for (std::size_t i = 0; i < livre.size(); ++i) t.Libere(i);
  EXPECT_EQ(t.Primeiro(), std::optional<std::size_t>(0));
  for (std::size_t i = 0; i < livre.size(); ++i) t.Ocupe(i);
  EXPECT_EQ(t.Primeiro(), std::nullopt);
}

}  // namespace
