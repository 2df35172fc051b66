// Text encodings, line splitting, trimming and case folding.
#include "support/uvqUpdTexto.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/platform.h"

namespace vq {

namespace {

// Code points of the bytes 0x80..0x9F of Windows-1252; the five undefined
// bytes keep their own value.
constexpr std::array<char32_t, 32> kAnsi80 = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Encodes one code point as 1 to 4 bytes chosen by its range, with the high bits in the lead byte
// and 6 bits per continuation byte. For example, U+20AC gives 0xE0|2 = E2, then
// 0x80|((0x20AC>>6)&0x3F) = 82, then 0x80|0x2C = AC.
void AnexeUtf8(std::string& s, char32_t c) {
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one code point at i (advancing i); invalid bytes give U+FFFD.
char32_t ProximoPonto(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i++]);
  if (b < 0x80) return b;
  int extra = 0;
  char32_t c = 0;
  if ((b & 0xE0) == 0xC0) {
    extra = 1;
    c = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    extra = 2;
    c = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    extra = 3;
    c = b & 0x07;
  } else {
    return 0xFFFD;
  }
  std::size_t j = i;
  for (int k = 0; k < extra; ++k, ++j) {
    if (j >= s.size() || (static_cast<unsigned char>(s[j]) & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (static_cast<unsigned char>(s[j]) & 0x3F);
  }
  i = j;
  return c;
}

// The end of the run of ASCII bytes that starts at i: the index of the first
// byte >= 0x80 from there (or the size). Eight bytes are tested at a time.
std::size_t FimAscii(std::string_view s, std::size_t i) {
  constexpr std::uint64_t kBitsAltos = 0x8080808080808080ull;
  while (i + 8 <= s.size()) {
    std::uint64_t bloco;
    std::memcpy(&bloco, s.data() + i, 8);
    if (bloco & kBitsAltos) break;
    i += 8;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

// The unsigned cast keeps bytes 0x80 and above, which includes every byte of a UTF-8 multibyte
// character, from counting as blanks when char is signed.
bool EhBrancoOuControle(char c) { return static_cast<unsigned char>(c) <= 32; }

// Latin-1 lower-case letters 0xE0..0xFE are shifted down by 0x20, for example 0xE9 (é) to 0xC9
// (É). 0xF7, the division sign, is skipped. The switch covers the lower-case letters whose
// capitals lie outside that block, as for ÿ to Ÿ (U+0178).
char32_t MaiusculaPonto(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
  switch (c) {
    case 0xFF: return 0x178;
    case 0x161: return 0x160;
    case 0x153: return 0x152;
    case 0x17E: return 0x17D;
    default: return c;
  }
}

}  // namespace

// ASCII runs are copied whole. Each high byte becomes one code point: 0x80..0x9F through kAnsi80
// at index b - 0x80, and 0xA0..0xFF as the same value. So 0x80 becomes U+20AC, three UTF-8 bytes,
// and 0xE9 becomes U+00E9, two bytes. The reserve allows one extra byte per eight as a guess.
std::string AnsiParaUtf8(std::string_view ansi) {
  std::string s;
  s.reserve(ansi.size() + ansi.size() / 8);
  for (std::size_t i = 0; i < ansi.size();) {
    const std::size_t fim = FimAscii(ansi, i);
    s.append(ansi.data() + i, fim - i);
    if (fim == ansi.size()) break;
    auto b = static_cast<unsigned char>(ansi[fim]);
    AnexeUtf8(s, b < 0xA0 ? kAnsi80[b - 0x80] : b);
    i = fim + 1;
  }
  return s;
}

// Code points below 0x80 and from 0xA0 to 0xFF are their own byte. The rest are found by a linear
// search of the 32-entry table. U+0081, one of the self-mapped undefined bytes, gives 0x81, while
// U+0080 is not in the table and gives '?'.
unsigned char CodigoAnsi(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<unsigned char>(c);
  for (std::size_t k = 0; k < kAnsi80.size(); ++k)
    if (kAnsi80[k] == c) return static_cast<unsigned char>(0x80 + k);
  return '?';
}

// Each non-ASCII character yields exactly one output byte. An invalid byte decodes to U+FFFD,
// which is not in the code page, so it also becomes '?'.
std::string Utf8ParaAnsi(std::string_view utf8) {
  std::string s;
  s.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t fim = FimAscii(utf8, i);
    s.append(utf8.data() + i, fim - i);
    i = fim;
    if (i < utf8.size()) s += static_cast<char>(CodigoAnsi(ProximoPonto(utf8, i)));
  }
  return s;
}

// A high surrogate followed by a low one is combined; for example, D83D DE00 gives 0x10000 + (0x3D
// << 10) + 0x200 = U+1F600, and i skips the second unit. A surrogate without its partner becomes
// U+FFFD.
std::string Utf16ParaUtf8(std::u16string_view t) {
  std::string s;
  s.reserve(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) {
    char32_t c = t[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < t.size() && t[i + 1] >= 0xDC00 && t[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (t[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AnexeUtf8(s, c);
  }
  return s;
}

// The reserve uses the byte count because no UTF-8 sequence yields more UTF-16 units than it has
// bytes. Code points from 0x10000 up are split into a surrogate pair with 10 bits in each unit.
std::u16string Utf8ParaUtf16(std::string_view texto) {
  std::u16string r;
  r.reserve(texto.size());
  for (std::size_t i = 0; i < texto.size();) {
    for (const std::size_t fim = FimAscii(texto, i); i < fim; ++i) r += static_cast<char16_t>(texto[i]);
    if (i == texto.size()) break;
    char32_t c = ProximoPonto(texto, i);
    if (c >= 0x10000) {
      c -= 0x10000;
      r += static_cast<char16_t>(0xD800 + (c >> 10));
      r += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      r += static_cast<char16_t>(c);
    }
  }
  return r;
}

// ASCII bytes are written directly as a low byte followed by a zero byte. Other code points go
// through unidade, which writes low byte first, as two units when at or above 0x10000. Since d
// advances two bytes per unit, the returned count is the bytes written divided by two.
std::size_t Utf8ParaUtf16LE(std::string_view texto, unsigned char* destino) {
  unsigned char* d = destino;
  const auto unidade = [&d](char32_t u) {
    d[0] = static_cast<unsigned char>(u);
    d[1] = static_cast<unsigned char>(u >> 8);
    d += 2;
  };
  for (std::size_t i = 0; i < texto.size();) {
    for (const std::size_t fim = FimAscii(texto, i); i < fim; ++i) {
      d[0] = static_cast<unsigned char>(texto[i]);
      d[1] = 0;
      d += 2;
    }
    if (i == texto.size()) break;
    char32_t c = ProximoPonto(texto, i);
    if (c >= 0x10000) {
      c -= 0x10000;
      unidade(0xD800 + (c >> 10));
      unidade(0xDC00 + (c & 0x3FF));
    } else {
      unidade(c);
    }
  }
  return static_cast<std::size_t>(d - destino) / 2;
}

// tamanhoMarca is set on every path: 3 for UTF-8, 2 for either UTF-16 mark, and 0 otherwise. Input
// shorter than a mark simply fails the comparison, so one byte "\xFF" gives Ansi with 0.
Codificacao CodificacaoPelaMarca(std::string_view inicio, std::size_t& tamanhoMarca) {
  if (inicio.substr(0, 3) == "\xEF\xBB\xBF") {
    tamanhoMarca = 3;
    return Codificacao::Utf8;
  }
  tamanhoMarca = 2;
  if (inicio.substr(0, 2) == "\xFF\xFE") return Codificacao::Utf16LE;
  if (inicio.substr(0, 2) == "\xFE\xFF") return Codificacao::Utf16BE;
  tamanhoMarca = 0;
  return Codificacao::Ansi;
}

// A UTF-8 body is copied without validation. For UTF-16, units are assembled in the order the mark
// gives. The i + 1 < size test drops an odd final byte, so "\xFF\xFE" followed by three bytes
// yields one unit.
TextoDecodificado DecodifiqueTexto(std::string_view bytes) {
  TextoDecodificado r;
  auto u = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() >= 3 && u(0) == 0xEF && u(1) == 0xBB && u(2) == 0xBF) {
    r.codificacao = Codificacao::Utf8;
    r.texto = std::string(bytes.substr(3));
    return r;
  }
  if (bytes.size() >= 2 && ((u(0) == 0xFF && u(1) == 0xFE) || (u(0) == 0xFE && u(1) == 0xFF))) {
    bool le = u(0) == 0xFF;
    r.codificacao = le ? Codificacao::Utf16LE : Codificacao::Utf16BE;
    std::u16string t;
    t.reserve(bytes.size() / 2);
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
      t += le ? static_cast<char16_t>(u(i) | (u(i + 1) << 8)) : static_cast<char16_t>((u(i) << 8) | u(i + 1));
    r.texto = Utf16ParaUtf8(t);
    return r;
  }
  r.texto = AnsiParaUtf8(bytes);
  return r;
}

// The final return is reached only for a value outside the four enumerators.
std::string CodifiqueTexto(std::string_view utf8, Codificacao codificacao) {
  switch (codificacao) {
    case Codificacao::Ansi:
      return Utf8ParaAnsi(utf8);
    case Codificacao::Utf8:
      return "\xEF\xBB\xBF" + std::string(utf8);
    case Codificacao::Utf16LE:
    case Codificacao::Utf16BE: {
      bool le = codificacao == Codificacao::Utf16LE;
      std::string r = le ? "\xFF\xFE" : "\xFE\xFF";
      for (char16_t c : Utf8ParaUtf16(utf8)) {
        char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
        r += le ? lo : hi;
        r += le ? hi : lo;
      }
      return r;
    }
  }
  return std::string(utf8);
}

// CR LF counts as one break. "a\r\n\r\nb" gives "a", "" and "b", a lone "\n" gives one empty line,
// and empty text gives no lines.
std::vector<std::string> DividaLinhas(std::string_view texto) {
  std::vector<std::string> linhas;
  std::size_t inicio = 0;
  for (std::size_t i = 0; i < texto.size(); ++i) {
    if (texto[i] != '\r' && texto[i] != '\n') continue;
    linhas.emplace_back(texto.substr(inicio, i - inicio));
    if (texto[i] == '\r' && i + 1 < texto.size() && texto[i + 1] == '\n') ++i;
    inicio = i + 1;
  }
  if (inicio < texto.size()) linhas.emplace_back(texto.substr(inicio));
  return linhas;
}

// Two bytes per line are added to the reserve for CR LF, so the string is allocated once; an empty
// vector gives an empty string.
std::string JunteLinhasCRLF(const std::vector<std::string>& linhas) {
  std::size_t total = 0;
  for (const auto& l : linhas) total += l.size() + 2;
  std::string r;
  r.reserve(total);
  for (const auto& l : linhas) {
    r += l;
    r += "\r\n";
  }
  return r;
}

// Composes the read, the byte-order-mark decoding and the line split, so the lines come back as
// UTF-8 whatever the file's encoding.
std::vector<std::string> LeiaLinhasArquivo(std::string_view caminho) {
  return DividaLinhas(DecodifiqueTexto(plat::LeiaArquivo(caminho)).texto);
}

void GraveLinhasAnsi(std::string_view caminho, const std::vector<std::string>& linhas,
                     std::optional<unsigned> modo, bool seguirLinks) {
  // Joining happens before conversion, so the CR LF bytes pass through Utf8ParaAnsi unchanged as
  // ASCII.
  plat::EscrevaArquivoInteiro(caminho, Utf8ParaAnsi(JunteLinhasCRLF(linhas)), modo, seguirLinks);
}

std::string ApareEsquerda(std::string_view t) {
  std::size_t i = 0;
  while (i < t.size() && EhBrancoOuControle(t[i])) ++i;
  return std::string(t.substr(i));
}

std::string ApareDireita(std::string_view t) {
  std::size_t n = t.size();
  while (n > 0 && EhBrancoOuControle(t[n - 1])) --n;
  return std::string(t.substr(0, n));
}

std::string Apare(std::string_view t) { return ApareEsquerda(ApareDireita(t)); }

// A byte that ProximoPonto rejected after consuming just one byte is copied unchanged. A genuine
// U+FFFD takes three bytes, so it still goes through AnexeUtf8. Valid text is re-encoded after
// folding, so "ação" becomes "AÇÃO".
std::string MaiusculasAnsi(std::string_view texto) {
  std::string r;
  r.reserve(texto.size());
  for (std::size_t i = 0; i < texto.size();) {
    std::size_t antes = i;
    char32_t c = ProximoPonto(texto, i);
    if (c == 0xFFFD && i - antes == 1) {
      r += texto[antes];  // a stray byte stays as it is
      continue;
    }
    AnexeUtf8(r, MaiusculaPonto(c));
  }
  return r;
}

std::string MaiusculasAscii(std::string_view texto) {
  std::string r(texto);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return r;
}

// Both sides are folded with MaiusculasAnsi before comparing, so accented letters match their
// capitals, as in "ação" and "AÇÃO".
bool IguaisSemCaixa(std::string_view a, std::string_view b) {
  return MaiusculasAnsi(a) == MaiusculasAnsi(b);
}

// No blanks are allowed anywhere. A sign may come first, then "$" or "0x"/"0X", then at least one
// digit. "-", "$" and "0x" alone all reach the empty-digits check and fail. "-$80" gives -128.
bool TextoParaInteiro(std::string_view texto, long long& valor) {
  std::string s(texto);
  if (s.empty()) return false;
  bool negativo = false;
  std::size_t i = 0;
  if (s[i] == '-' || s[i] == '+') {
    negativo = s[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= s.size()) return false;
  unsigned long long acc = 0;
  for (; i < s.size(); ++i) {
    int d;
    char c = s[i];
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    // The test acc <= (max - d) / base is equivalent to acc * base + d <= max without overflowing
    // itself, so any input that would wrap is rejected.
    if (acc > (std::numeric_limits<unsigned long long>::max() - static_cast<unsigned>(d)) / static_cast<unsigned>(base))
      return false;
    acc = acc * static_cast<unsigned>(base) + static_cast<unsigned>(d);
  }
  if (!negativo && acc > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return false;
  // The negative side allows one more than LLONG_MAX, so "-9223372036854775808" is accepted. Its 0
  // - acc then casts to LLONG_MIN.
  if (negativo && acc > static_cast<unsigned long long>(std::numeric_limits<long long>::max()) + 1ull) return false;
  valor = negativo ? static_cast<long long>(0 - acc) : static_cast<long long>(acc);
  return true;
}

// Parses with the 64-bit rules first, so a valid but larger value such as "$80000000" gives false
// here instead of wrapping.
bool TextoParaInt32(std::string_view texto, int& valor) {
  long long v = 0;
  if (!TextoParaInteiro(texto, v)) return false;
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return false;
  valor = static_cast<int>(v);
  return true;
}

}  // namespace vq
