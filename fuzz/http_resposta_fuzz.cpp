// Fuzz target of the HTTP reply assembly: a reply body arrives in reads of
// any sizes. However it is cut, the outcome must be the same, and the one a
// plain reading of the wire format gives: no block for an empty body, the
// body itself as the block when its header is sound and its payload has the
// declared size, "Invalid data packet" for anything else.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "transport/uvqDataBlock.h"
#include "transport/uvqWebConnection.h"

namespace {

constexpr std::size_t kTamanhoMaximo = 256 * 1024;

struct Resultado {
  bool erro = false;
  bool vazio = false;
  std::vector<std::uint8_t> bloco;
  bool operator==(const Resultado&) const = default;
};

void Falhe() { __builtin_trap(); }

// Read sizes from a small generator seeded by the input, so one input always
// cuts its body the same way; a bound of 0 hands the body over in one read.
Resultado Monte(std::string_view corpo, std::uint32_t semente, unsigned maximo) {
  Resultado r;
  vq::TMontadorBlocoResposta montador;
  try {
    std::size_t pos = 0;
    for (int n = 0; maximo > 0 && pos < corpo.size() && n < 1 << 20; ++n) {
      semente = semente * 1103515245u + 12345u;
      const std::size_t pedaco = std::min<std::size_t>((semente >> 16) % (maximo + 1), corpo.size() - pos);
      montador.Acrescente(corpo.data() + pos, pedaco);
      pos += pedaco;
    }
    if (pos < corpo.size()) montador.Acrescente(corpo.data() + pos, corpo.size() - pos);
    if (montador.Recebidos() != corpo.size()) Falhe();
    vq::PDataBlock bloco = montador.Finalize();
    if (!bloco) {
      r.vazio = true;
    } else {
      const auto s = bloco->AsStream();
      r.bloco.assign(s.begin(), s.end());
    }
  } catch (const std::exception& e) {
    if (std::string_view(e.what()) != "Invalid data packet") Falhe();
    r.erro = true;
  }
  return r;
}

Resultado Esperado(std::string_view corpo) {
  Resultado r;
  if (corpo.empty()) {
    r.vazio = true;
    return r;
  }
  std::int32_t assinatura = 0, declarado = 0;
  if (corpo.size() < 8) {
    r.erro = true;
    return r;
  }
  std::memcpy(&assinatura, corpo.data(), 4);
  std::memcpy(&declarado, corpo.data() + 4, 4);
  if (!vq::AssinaturaValida(assinatura) || declarado < 0 ||
      static_cast<std::size_t>(declarado) != corpo.size() - 8) {
    r.erro = true;
    return r;
  }
  r.bloco.assign(corpo.begin(), corpo.end());
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  if (tamanho < 2 || tamanho > kTamanhoMaximo) return 0;
  // Byte 0 seeds the cuts, byte 1 bounds their size; the rest is the body.
  const std::uint32_t semente = dados[0];
  const unsigned maximo = 1u + dados[1] % 64;
  const std::string_view corpo(reinterpret_cast<const char*>(dados) + 2, tamanho - 2);

  const Resultado esperado = Esperado(corpo);
  if (!(Monte(corpo, semente, maximo) == esperado)) Falhe();
  if (!(Monte(corpo, 0, 0) == esperado)) Falhe();
  // A block that was assembled assembles again into itself.
  if (!esperado.bloco.empty()) {
    const std::string_view de_novo(reinterpret_cast<const char*>(esperado.bloco.data()), esperado.bloco.size());
    if (!(Monte(de_novo, semente + 1, 7) == esperado)) Falhe();
  }
  return 0;
}
