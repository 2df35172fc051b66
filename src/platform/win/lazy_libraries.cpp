// Every library is linked at start on Windows: every group is there already.
#include "platform/platform.h"

namespace vq::plat {

std::optional<std::string> CarregueBibliotecas(std::string_view) { return std::nullopt; }

void GarantaBibliotecas(std::string_view) {}

}  // namespace vq::plat
