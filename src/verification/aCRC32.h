// CRC-32 (IEEE 802.3, reflected polynomial 0xEDB88320, as zlib and gzip) of
// streams and files. The system handles checksums as signed 32-bit integers:
// they are logged and compared in signed decimal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string_view>

namespace vq {

// Block size of the checksum reads.
inline constexpr std::size_t kBlocoCRC32 = 65520;

// The register step over count bytes: the register starts at 0xFFFFFFFF and
// the checksum is the final register XOR 0xFFFFFFFF.
std::uint32_t AtualizeRegistroCRC32(std::uint32_t pnRegistro, const void* pDados, std::size_t pnContagem);

// Checksum of two pieces joined, from the checksum of each and the length of
// the second.
std::uint32_t CombineCRC32(std::uint32_t pnCRC1, std::uint32_t pnCRC2, std::uint64_t pnTamanho2);

// Checksum of the bytes of a stream from its current position to its end. The
// position is restored afterwards, also when a read fails (plat::ErroArquivo).
std::int32_t CRC32DoStream(std::istream& pStream);

// Checksum of a whole file; a file that cannot be opened or read raises
// plat::ErroArquivo.
std::int32_t CalculeCRCArquivo(std::string_view psArquivo);

}  // namespace vq
