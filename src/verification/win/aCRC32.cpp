// The CRC-32 register step on zlib (Debian has no libisal for Windows).
#include "verification/aCRC32.h"

#include <zlib.h>

#include <algorithm>

namespace vq {

std::uint32_t AtualizeRegistroCRC32(std::uint32_t pnRegistro, const void* pDados, std::size_t pnContagem) {
  // zlib takes and returns the finished (inverted) checksum, in uInt pieces.
  const auto* p = static_cast<const Bytef*>(pDados);
  uLong crc = ~pnRegistro;
  constexpr std::size_t kFatia = std::size_t{1} << 30;
  for (std::size_t feito = 0; feito < pnContagem;) {
    const std::size_t trecho = std::min(pnContagem - feito, kFatia);
    crc = ::crc32(crc, p + feito, static_cast<uInt>(trecho));
    feito += trecho;
  }
  return ~static_cast<std::uint32_t>(crc);
}

}  // namespace vq
