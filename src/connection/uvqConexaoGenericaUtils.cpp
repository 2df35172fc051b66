// Text helpers of the server connections.
#include "connection/uvqConexaoGenericaUtils.h"

#include "support/uvqUpdTexto.h"

namespace vq {

// Only a CR followed by LF is replaced; a lone CR or LF is kept. "a\r\nb" becomes "a; b".
std::string TvqConexaoGenericaUtils::ReplaceBreakLine(std::string_view psList) {
  std::string resultado;
  resultado.reserve(psList.size());
  for (std::size_t i = 0; i < psList.size(); ++i) {
    if (psList[i] == '\r' && i + 1 < psList.size() && psList[i + 1] == '\n') {
      resultado += "; ";
      ++i;
    } else {
      resultado += psList[i];
    }
  }
  return resultado;
}

// The text is split into lines on every call; a negative index gives empty text.
std::string TvqConexaoGenericaUtils::GetStringFromList(std::string_view psList, int pnIndex) {
  if (pnIndex < 0) return {};
  const auto linhas = DividaLinhas(psList);
  if (static_cast<std::size_t>(pnIndex) >= linhas.size()) return {};
  return linhas[static_cast<std::size_t>(pnIndex)];
}

std::string TvqConexaoGenericaUtils::RetirarPrefixoEndereco(std::string_view psEndereco) {
  const std::string maiusculo = MaiusculasAscii(psEndereco.substr(0, 4));
  if (maiusculo.starts_with("IP:")) return std::string(psEndereco.substr(3));
  if (maiusculo.starts_with("IPS:") || maiusculo.starts_with("URL:")) return std::string(psEndereco.substr(4));
  return std::string(psEndereco);
}

}  // namespace vq
