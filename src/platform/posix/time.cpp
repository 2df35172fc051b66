// Clock, calendar and the workstation's date and time separators on POSIX.
#include "platform/platform.h"

#include <langinfo.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <thread>

namespace vq::plat {

namespace {

// Zero means DefinaSeparadores has not set a separator, so SeparadorData and SeparadorHora fall
// back to the one read from the locale.
std::atomic<char> g_sep_data{'\0'};
std::atomic<char> g_sep_hora{'\0'};

// struct tm counts years from 1900 and months from 0, so tm_mon 11 gives mes 12; milliseconds come
// separately because struct tm holds none.
DataHora DeTm(const struct tm& t, int ms) {
  DataHora d;
  d.ano = t.tm_year + 1900;
  d.mes = t.tm_mon + 1;
  d.dia = t.tm_mday;
  d.hora = t.tm_hour;
  d.minuto = t.tm_min;
  d.segundo = t.tm_sec;
  d.milissegundo = ms;
  return d;
}

// The first character of a strftime pattern that is not part of a conversion.
char PrimeiroSeparador(const char* padrao, char padrao_se_nenhum) {
  if (!padrao) return padrao_se_nenhum;
  for (const char* p = padrao; *p; ++p) {
    if (*p == '%') {
      // The character after '%' is skipped with it, so for "%d/%m/%y" the first character returned
      // is '/'.
      if (p[1]) ++p;
      continue;
    }
    // Spaces are passed over, so "%H %M" has no separator and yields the fallback, while
    // "%H:%M:%S" yields ':'.
    if (*p != ' ') return *p;
  }
  return padrao_se_nenhum;
}

// Separators of the LC_TIME locale named by the environment.
char SeparadorDoLocale(nl_item item, char padrao) {
  // The empty name takes LC_TIME from the environment rather than from the program's current
  // locale.
  locale_t loc = ::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return padrao;
  // The character is read before freelocale because the string from nl_langinfo_l belongs to loc.
  char c = PrimeiroSeparador(::nl_langinfo_l(item, loc), padrao);
  ::freelocale(loc);
  return c;
}

}  // namespace

DataHora AgoraLocal() {
  auto agora = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(agora.time_since_epoch()).count();
  // Milliseconds since the epoch are split into whole seconds and the remainder: 1234567 ms gives
  // 1234 s here and 567 ms below.
  time_t s = static_cast<time_t>(ms / 1000);
  struct tm t {};
  ::localtime_r(&s, &t);
  return DeTm(t, static_cast<int>(ms % 1000));
}

DataHora ParaUtc(std::int64_t segundos) {
  time_t s = static_cast<time_t>(segundos);
  struct tm t {};
  ::gmtime_r(&s, &t);
  return DeTm(t, 0);
}

// The steady clock suits measuring intervals only; its zero is not a calendar time.
std::int64_t RelogioMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Durma(int milissegundos) {
  if (milissegundos > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milissegundos));
}

char SeparadorData() {
  char c = g_sep_data.load();
  if (c) return c;
  // The locale is read once, on the first call that finds no override; later environment changes
  // are not seen, but an override set later still wins because it is checked first.
  static const char locale_sep = SeparadorDoLocale(D_FMT, '/');
  return locale_sep;
}

char SeparadorHora() {
  char c = g_sep_hora.load();
  if (c) return c;
  static const char locale_sep = SeparadorDoLocale(T_FMT, ':');
  return locale_sep;
}

// Passing '\0' for either one returns that separator to the locale's value.
void DefinaSeparadores(char data, char hora) {
  g_sep_data = data;
  g_sep_hora = hora;
}

}  // namespace vq::plat
