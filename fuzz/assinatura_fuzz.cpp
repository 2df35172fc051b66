// Fuzz target of the ".sig" file, which comes from an update location. A text
// is either refused with EAssinaturaInvalida or holds exactly 64 bytes whose
// line reads back as the same bytes; base64 is canonical (one text per byte
// string). Whatever r||s it holds, it never verifies the fixed statement
// under the fixed key unless it is the one real signature.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "verification/uvqUpdAssinatura.h"

namespace {

// The key pair and signature of the known-answer tests.
constexpr const char* kChavePublica =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEOyb4DqDTVeBmX2k5xTr2ch+4nxQZmp0+g1OJhHwWccdy7pNEg0RYgCxzlZlFqz/UWq7/"
    "VrblM9KaozlN1hof7g==";
constexpr const char* kAssinatura =
    "vqsig1 lHu+EdIfMfURsmFTOQN16ZzB0YSFac/rPzUbbc3wlxidjc4n5EmTYbKSd6NsFPE6r65MjKjMlk5bCCk1HRNnEg==\n";
// The statement that signature signs: version 7 of vqExec, the file
// "executor de teste, versão 7\n".
constexpr std::string_view kDeclaracao =
    "vqsig1\nVQEXEC\n7\nfa984200606ff84dc85313392e499eb62d27b620d725feb4a67f6783d68ad399";

void Falhe() { __builtin_trap(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  if (tamanho > 4096) return 0;
  const std::string_view texto(reinterpret_cast<const char*>(dados), tamanho);
  try {
    const std::string bytes = vq::DecodifiqueBase64(texto);
    if (vq::CodifiqueBase64(bytes) != texto) Falhe();
  } catch (const vq::EAssinaturaInvalida&) {
  }
  vq::TAssinatura assinatura{};
  try {
    assinatura = vq::LeiaLinhaAssinatura(texto);
  } catch (const vq::EAssinaturaInvalida&) {
    return 0;
  }
  if (vq::LeiaLinhaAssinatura(vq::LinhaAssinatura(assinatura)) != assinatura) Falhe();
  const bool real = vq::LeiaLinhaAssinatura(kAssinatura) == assinatura;
  bool verificou = true;
  try {
    vq::VerifiqueDeclaracao(kChavePublica, kDeclaracao, assinatura);
  } catch (const vq::EAssinaturaInvalida&) {
    verificou = false;
  }
  if (verificou && !real) Falhe();
  return 0;
}
