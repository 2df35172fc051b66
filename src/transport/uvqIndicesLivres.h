// The free slots of an object table: the lowest free index, taking and
// freeing one, each in a fixed number of steps (one per level of a bitmap
// in which a bit is set when anything below it is free).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vq {

class TIndicesLivres {
 public:
  std::size_t Tamanho() const { return FnTamanho; }
  // Indexes 0..n-1 exist from now on; those added are free.
  void Cresca(std::size_t pnTamanho) {
    const std::size_t antes = FnTamanho;
    if (pnTamanho <= antes) return;
    FnTamanho = pnTamanho;
    AjusteNiveis();
    for (std::size_t i = antes; i < pnTamanho; ++i) Libere(i);
  }
  void Libere(std::size_t pnIndice) {
    for (auto& nivel : FNiveis) {
      ++FnPassos;
      std::uint64_t& palavra = nivel[pnIndice >> 6];
      const bool jaIndicado = palavra != 0;  // the level above already shows it
      palavra |= std::uint64_t{1} << (pnIndice & 63);
      if (jaIndicado) return;
      pnIndice >>= 6;
    }
  }
  void Ocupe(std::size_t pnIndice) {
    for (auto& nivel : FNiveis) {
      ++FnPassos;
      std::uint64_t& palavra = nivel[pnIndice >> 6];
      palavra &= ~(std::uint64_t{1} << (pnIndice & 63));
      if (palavra != 0) return;
      pnIndice >>= 6;
    }
  }
  // The lowest free index, if any.
  std::optional<std::size_t> Primeiro() {
    if (FNiveis.empty() || FNiveis.back()[0] == 0) return std::nullopt;
    std::size_t i = 0;
    for (auto it = FNiveis.rbegin(); it != FNiveis.rend(); ++it) {
      ++FnPassos;
      i = i * 64 + static_cast<std::size_t>(std::countr_zero((*it)[i]));
    }
    return i;
  }
  // Steps taken so far (levels visited), to show the cost stays flat.
  std::uint64_t Passos() const { return FnPassos; }

 private:
  // One word per 64 entries of the level below, up to a single top word.
  void AjusteNiveis() {
    std::size_t palavras = (FnTamanho + 63) / 64;
    for (std::size_t k = 0;; ++k) {
      if (k == FNiveis.size()) {
        FNiveis.emplace_back(palavras, 0);
        if (k > 0) {
          const auto& abaixo = FNiveis[k - 1];
          for (std::size_t j = 0; j < abaixo.size(); ++j)
            if (abaixo[j] != 0) FNiveis[k][j >> 6] |= std::uint64_t{1} << (j & 63);
        }
      } else {
        FNiveis[k].resize(palavras, 0);
      }
      if (palavras == 1) break;
      palavras = (palavras + 63) / 64;
    }
  }

  std::size_t FnTamanho = 0;
  std::vector<std::vector<std::uint64_t>> FNiveis;  // [0]: one bit per index
  std::uint64_t FnPassos = 0;
};

}  // namespace vq
