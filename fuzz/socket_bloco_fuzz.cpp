// Fuzz target of the socket framing, plain and encrypted: a byte stream from
// the peer (the first input byte picks the kind) is read block by block until
// the transport fails. The blocks and the final error must be the ones a
// plain reading of the wire format gives, and every block sent back through
// a transport of the same kind must leave as exactly the bytes it came in as.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "transport/uvqCryptoSocket.h"
#include "transport/uvqDataBlock.h"
#include "transport/uvqSCONNECT.h"

namespace {

// Well below what a local socket buffers, so writing the whole stream before
// reading it never blocks.
constexpr std::size_t kTamanhoMaximo = 64 * 1024;
constexpr int kBlocosMaximos = 256;
constexpr int kEsperaMs = 2000;
// Small enough that inputs reach it: a larger declared size is refused from
// its header.
constexpr std::int32_t kCapBloco = 16 * 1024;
constexpr const char* kErroLeitura = "Error reading from socket";
constexpr const char* kPacoteInvalido = "Invalid data packet";

void Falhe() { __builtin_trap(); }

// What the wire format says the stream holds: whole blocks as they arrive,
// then the error that ends the reading.
struct Leitura {
  std::vector<std::string_view> blocos;
  const char* erro = kErroLeitura;
};

Leitura Esperada(std::string_view fluxo) {
  Leitura r;
  while (static_cast<int>(r.blocos.size()) < kBlocosMaximos) {
    if (fluxo.size() < 4) return r;
    std::int32_t assinatura = 0, declarado = 0;
    std::memcpy(&assinatura, fluxo.data(), 4);
    if (!vq::AssinaturaValida(assinatura)) {
      r.erro = kPacoteInvalido;
      return r;
    }
    if (fluxo.size() < 8) return r;
    std::memcpy(&declarado, fluxo.data() + 4, 4);
    if (declarado < 0 || declarado > kCapBloco) {
      r.erro = kPacoteInvalido;
      return r;
    }
    if (fluxo.size() - 8 < static_cast<std::size_t>(declarado)) return r;
    const std::size_t total = 8 + static_cast<std::size_t>(declarado);
    r.blocos.push_back(fluxo.substr(0, total));
    fluxo.remove_prefix(total);
  }
  r.erro = nullptr;  // stopped counting; no error expected yet
  return r;
}

// Sends the block through a fresh transport and returns the bytes that left it.
std::string Reenvie(const vq::PDataBlock& bloco, bool cifrado, std::size_t esperados) {
  auto [local, remoto] = vq::plat::ParDeSockets();
  vq::TSocketTransport transporte(std::move(local));
  transporte.SetCriptografia(cifrado);
  transporte.Send(bloco);
  std::string saida(esperados, '\0');
  std::size_t lidos = 0;
  for (int n = 0; lidos < esperados && n < 1 << 16; ++n) {
    const auto r = remoto.RecebaAte(saida.data() + lidos, esperados - lidos, kEsperaMs);
    if (!r || *r == 0) break;
    lidos += *r;
  }
  saida.resize(lidos);
  return saida;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  if (tamanho < 1 || tamanho > kTamanhoMaximo) return 0;
  static const bool pronto = [] {
    vq::DefinaFraseCriptografia("frase de teste do alvo de fuzzing");
    return true;
  }();
  (void)pronto;
  const bool cifrado = (dados[0] & 1) != 0;
  const std::string_view fluxo(reinterpret_cast<const char*>(dados) + 1, tamanho - 1);
  const Leitura esperada = Esperada(fluxo);

  auto [local, remoto] = vq::plat::ParDeSockets();
  remoto.EnvieTudo(fluxo.data(), fluxo.size());
  remoto.Feche();
  vq::TSocketTransport transporte(std::move(local));
  transporte.SetCriptografia(cifrado);
  transporte.SetTimeoutServidorTravadoMS(kEsperaMs);
  transporte.SetTamanhoMaximoBloco(kCapBloco);

  std::size_t recebidos = 0;
  for (;;) {
    vq::PDataBlock bloco;
    try {
      bloco = transporte.Receive(true, 0);
    } catch (const std::exception& e) {
      if (recebidos != esperada.blocos.size() || esperada.erro == nullptr) Falhe();
      if (std::string_view(e.what()) != esperada.erro) Falhe();
      break;
    }
    if (!bloco || recebidos >= esperada.blocos.size()) Falhe();
    const std::string_view fio = esperada.blocos[recebidos++];
    const auto s = bloco->AsStream();
    if (s.size() != fio.size() || std::memcmp(s.data(), fio.data(), 8) != 0) Falhe();
    // Plain blocks arrive as they are; enciphered ones keep their first 12 bytes.
    const std::size_t claros = cifrado ? 12 : fio.size();
    if (std::memcmp(s.data(), fio.data(), std::min(claros, fio.size())) != 0) Falhe();
    if (Reenvie(bloco, cifrado, fio.size()) != fio) Falhe();
    if (recebidos == static_cast<std::size_t>(kBlocosMaximos)) break;
  }
  return 0;
}
