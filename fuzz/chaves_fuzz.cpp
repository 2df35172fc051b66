// Fuzz target of the key readers, which the DER and PEM framing of both builds
// share: the public key pinned in the configuration and the private key file
// of the admin tool. Any bytes are refused with EAssinaturaInvalida or read as
// a key; a public key is read only in its one DER form, and a private key
// read back from what is written of it is the same key.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "verification/uvqUpdAssinatura.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  if (tamanho > 8192) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(dados), tamanho);
  try {
    const vq::TPontoP256 ponto = vq::PontoDaChavePublicaDER(bytes);
    if (vq::ChavePublicaDER(ponto) != bytes) __builtin_trap();
  } catch (const vq::EAssinaturaInvalida&) {
  }
  try {
    const vq::TChavePrivadaP256 chave = vq::LeiaChavePrivadaPEM(bytes);
    const vq::TChavePrivadaP256 lida = vq::LeiaChavePrivadaPEM(vq::ChavePrivadaPEM(chave));
    if (lida.d != chave.d || lida.ponto != chave.ponto) __builtin_trap();
  } catch (const vq::EAssinaturaInvalida&) {
  }
  return 0;
}
