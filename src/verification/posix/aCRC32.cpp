// The CRC-32 register step on the vectorised routine of libisal.
#include "verification/aCRC32.h"

#include <isa-l/crc.h>

#include "platform/platform.h"

namespace vq {

std::uint32_t AtualizeRegistroCRC32(std::uint32_t pnRegistro, const void* pDados, std::size_t pnContagem) {
  [[maybe_unused]] static const bool aberta = (plat::GarantaBibliotecas(plat::kBibliotecasCRC), true);
  // The library takes and returns the finished (inverted) checksum.
  return ~crc32_gzip_refl(~pnRegistro, static_cast<const unsigned char*>(pDados), pnContagem);
}

}  // namespace vq
