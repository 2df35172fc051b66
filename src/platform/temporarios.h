// The names of temporary files (ArquivoTemporario), shared by both systems.
#pragma once

#include <string>
#include <string_view>

namespace vq::plat::detail {

inline constexpr std::string_view kMarcaTemporario = ".vqtmp-";
inline constexpr std::size_t kMaximoNomeBase = 160;  // keeps the whole name under the name limit

// 16 hexadecimal digits from the system's random source.
std::string ParteAleatoria();
// The process id in a name of our own temporary patterns, or 0 for any other name:
// ".<name>.vqtmp-<pid>-<16 hex>" and the earlier ".<name>.tmp<pid>_<n>".
long ProcessoDoTemporario(std::string_view nome);
// RemovaTemporariosAbandonados on the folder, the first time it is asked for.
void VarraUmaVez(const std::string& pasta);

}  // namespace vq::plat::detail
