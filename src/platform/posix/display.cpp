// Whether a display is there to show windows on.
#include "platform/platform.h"

namespace vq::plat {

bool HaTela() {
  auto display = VariavelAmbiente("DISPLAY");
  return display && !display->empty();
}

}  // namespace vq::plat
