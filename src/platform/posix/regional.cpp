// The workstation's short date and time patterns from the LC_TIME locale.
#include "platform/platform.h"

#include <langinfo.h>
#include <locale.h>

namespace vq::plat {

namespace {

// strftime conversions in the notation of regional settings.
std::string Converta(const char* formato) {
  std::string r;
  for (const char* p = formato; p && *p; ++p) {
    if (*p != '%') {
      r += *p;
      continue;
    }
    char c = *++p;
    if (c == 'E' || c == 'O') c = *++p;  // alternative forms read as the plain ones
    switch (c) {
      case 'd': r += "dd"; break;
      case 'e': r += "d"; break;
      case 'm': r += "MM"; break;
      case 'b': case 'h': r += "MMM"; break;
      case 'B': r += "MMMM"; break;
      case 'y': r += "yy"; break;
      case 'Y': r += "yyyy"; break;
      case 'a': r += "ddd"; break;
      case 'A': r += "dddd"; break;
      case 'H': r += "HH"; break;
      case 'k': r += "H"; break;
      case 'I': r += "hh"; break;
      case 'l': r += "h"; break;
      case 'M': r += "mm"; break;
      case 'S': r += "ss"; break;
      case 'p': case 'P': r += "tt"; break;
      case 'D': r += "MM/dd/yy"; break;
      case 'F': r += "yyyy-MM-dd"; break;
      case 'T': r += "HH:mm:ss"; break;
      case 'R': r += "HH:mm"; break;
      case 'r': r += "hh:mm:ss tt"; break;
      case 'Z': case 'z': break;
      case '%': r += '%'; break;
      case '\0': return r;
      default: break;
    }
  }
  // Patterns never end in a blank left over from a dropped field.
  while (!r.empty() && r.back() == ' ') r.pop_back();
  return r;
}

std::string PadraoDoLocale(nl_item item) {
  locale_t loc = ::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) loc = ::newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return {};
  std::string r = Converta(::nl_langinfo_l(item, loc));
  ::freelocale(loc);
  return r;
}

}  // namespace

std::string PadraoDataCurta() { return PadraoDoLocale(D_FMT); }
std::string PadraoHoraCurta() { return PadraoDoLocale(T_FMT); }

}  // namespace vq::plat
