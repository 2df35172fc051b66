// The command line of a program started on Windows.
#pragma once

#include <string>
#include <string_view>

namespace vq::plat {

// One argument as the C runtime's command-line parser reads it back:
// backslashes count only before a quote, where each one is doubled.
inline std::wstring Citado(std::wstring_view argumento) {
  if (!argumento.empty() && argumento.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
    return std::wstring(argumento);
  std::wstring r = L"\"";
  std::size_t barras = 0;
  for (wchar_t c : argumento) {
    if (c == L'\\') {
      ++barras;
      continue;
    }
    r.append(c == L'"' ? 2 * barras + 1 : barras, L'\\');
    r += c;
    barras = 0;
  }
  r.append(2 * barras, L'\\');
  r += L'"';
  return r;
}

}  // namespace vq::plat
