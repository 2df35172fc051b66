// Whether a display is there to show windows on.
#include <windows.h>

#include "platform/platform.h"

namespace vq::plat {

bool HaTela() {
  // A service or a non-interactive logon has a window station without a screen.
  HWINSTA estacao = GetProcessWindowStation();
  if (!estacao) return false;
  USEROBJECTFLAGS flags{};
  if (GetUserObjectInformationW(estacao, UOI_FLAGS, &flags, sizeof flags, nullptr) &&
      (flags.dwFlags & WSF_VISIBLE) == 0)
    return false;
  return GetSystemMetrics(SM_CXSCREEN) > 0;
}

}  // namespace vq::plat
