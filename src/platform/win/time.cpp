// Clock, calendar and the workstation's date and time separators on Windows.
#include <windows.h>

#include <atomic>
#include <cwctype>

#include "platform/platform.h"

namespace vq::plat {

namespace {

std::atomic<char> g_sep_data{'\0'};
std::atomic<char> g_sep_hora{'\0'};

DataHora DeSystemTime(const SYSTEMTIME& t) {
  DataHora d;
  d.ano = t.wYear;
  d.mes = t.wMonth;
  d.dia = t.wDay;
  d.hora = t.wHour;
  d.minuto = t.wMinute;
  d.segundo = t.wSecond;
  d.milissegundo = t.wMilliseconds;
  return d;
}

// The first character of the user's short pattern that is not a field letter
// (the separator settings themselves are deprecated and may lag behind it).
char SeparadorDoPadrao(LCTYPE tipo, char padrao) {
  wchar_t buf[128] = {};
  if (::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, tipo, buf, 128) <= 0) return padrao;
  bool citacao = false;
  for (const wchar_t* p = buf; *p; ++p) {
    if (*p == L'\'') {
      citacao = !citacao;
      continue;
    }
    if (citacao || std::iswalpha(*p) || *p == L' ') continue;
    // Only a separator the single-byte texts can carry.
    return *p < 0x80 ? static_cast<char>(*p) : padrao;
  }
  return padrao;
}

}  // namespace

DataHora AgoraLocal() {
  SYSTEMTIME t{};
  ::GetLocalTime(&t);
  return DeSystemTime(t);
}

DataHora ParaUtc(std::int64_t segundos) {
  const std::int64_t intervalos = segundos * 10000000LL + 116444736000000000LL;
  FILETIME ft{};
  ft.dwLowDateTime = static_cast<DWORD>(intervalos);
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(intervalos) >> 32);
  SYSTEMTIME t{};
  if (!::FileTimeToSystemTime(&ft, &t)) return {};
  DataHora d = DeSystemTime(t);
  d.milissegundo = 0;
  return d;
}

std::int64_t RelogioMs() { return static_cast<std::int64_t>(::GetTickCount64()); }

void Durma(int milissegundos) {
  if (milissegundos > 0) ::Sleep(static_cast<DWORD>(milissegundos));
}

char SeparadorData() {
  char c = g_sep_data.load();
  if (c) return c;
  static const char locale_sep = SeparadorDoPadrao(LOCALE_SSHORTDATE, '/');
  return locale_sep;
}

char SeparadorHora() {
  char c = g_sep_hora.load();
  if (c) return c;
  static const char locale_sep = SeparadorDoPadrao(LOCALE_STIMEFORMAT, ':');
  return locale_sep;
}

void DefinaSeparadores(char data, char hora) {
  g_sep_data = data;
  g_sep_hora = hora;
}

}  // namespace vq::plat
