// What both systems' FTP clients share: server texts, and the checks of what
// goes into a command.
#include "transfer/uvqUpdClienteFTP.h"

#include <algorithm>
#include <cctype>

#include "support/uvqUpdTexto.h"

namespace vq {

namespace {

bool Utf8Valido(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    char32_t ponto;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      ponto = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      ponto = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      ponto = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      ponto = (ponto << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values past Unicode are not UTF-8.
    if ((n == 1 && ponto < 0x80) || (n == 2 && ponto < 0x800) || (n == 3 && ponto < 0x10000) ||
        (ponto >= 0xD800 && ponto <= 0xDFFF) || ponto > 0x10FFFF)
      return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

bool TemCaractereControleFTP(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

bool ComecaComCodigoFTP(std::string_view linha) {
  return linha.size() >= 3 && std::isdigit(static_cast<unsigned char>(linha[0])) &&
         std::isdigit(static_cast<unsigned char>(linha[1])) && std::isdigit(static_cast<unsigned char>(linha[2]));
}

std::string EnderecoFTPSemSenha(const std::string& psEndereco) {
  auto arroba = psEndereco.rfind('@');
  if (arroba == std::string::npos) return psEndereco;
  auto doisPontos = psEndereco.find(':');
  if (doisPontos == std::string::npos || doisPontos > arroba) return psEndereco;
  return psEndereco.substr(0, doisPontos + 1) + "***" + psEndereco.substr(arroba);
}

std::string TextoDoServidorFTP(std::string_view psBytes) {
  return Utf8Valido(psBytes) ? std::string(psBytes) : AnsiParaUtf8(psBytes);
}

}  // namespace vq
