// The workstation's short date and time patterns from the user's regional settings.
#include <windows.h>

#include "platform/platform.h"
#include "platform/win/texto_win.h"

namespace vq::plat {

namespace {

// The settings already use the notation of the rest of the program.
std::string Padrao(LCTYPE tipo, const char* padrao) {
  wchar_t buf[128] = {};
  const int n = ::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, tipo, buf, 128);
  if (n <= 1) return padrao;
  return Estreito(std::wstring_view(buf, static_cast<std::size_t>(n - 1)));
}

}  // namespace

std::string PadraoDataCurta() { return Padrao(LOCALE_SSHORTDATE, "MM/dd/yy"); }
std::string PadraoHoraCurta() { return Padrao(LOCALE_STIMEFORMAT, "HH:mm:ss"); }

}  // namespace vq::plat
