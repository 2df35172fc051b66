// Figures of benchmarks that take two measures in turns, round by round.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace vqbench {

inline double Mediana(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The per-round ratios as the counters razao_min, razao_mediana and razao_max
// (none when there was no round).
inline void PubliqueRazoes(benchmark::State& state, std::vector<double> razoes) {
  if (razoes.empty()) return;
  std::sort(razoes.begin(), razoes.end());
  state.counters["razao_min"] = razoes.front();
  state.counters["razao_mediana"] = razoes[razoes.size() / 2];
  state.counters["razao_max"] = razoes.back();
}

}  // namespace vqbench
