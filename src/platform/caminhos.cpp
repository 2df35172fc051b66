// The path rules both systems share; the separators are each system's own.
#include "platform/platform.h"

namespace vq::plat {

std::string NomeArquivo(std::string_view caminho) {
  const auto pos = UltimoSeparador(caminho);
  return std::string(pos == std::string_view::npos ? caminho : caminho.substr(pos + 1));
}

std::string PastaDe(std::string_view caminho) {
  const auto pos = UltimoSeparador(caminho);
  return pos == std::string_view::npos ? std::string() : std::string(caminho.substr(0, pos + 1));
}

}  // namespace vq::plat
