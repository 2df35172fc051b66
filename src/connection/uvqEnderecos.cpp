// Connection kinds and the prefixed server address list.
#include "connection/uvqEnderecos.h"

#include "support/uvqUpdTexto.h"

namespace vq {

std::string_view PrefixoTipoConexao(TvqTipoConexao peTipoConexao) {
  switch (peTipoConexao) {
    case TvqTipoConexao::Socket:
      return "IP:";
    case TvqTipoConexao::SocketCriptografado:
      return "IPS:";
    case TvqTipoConexao::HTTP:
      return "URL:";
  }
  // Reached only for a value outside the three enumerators.
  return "";
}

void TvqListaEnderecos::AddEndereco(const std::string& psEndereco, TvqTipoConexao peTipoConexao) {
  if (Apare(psEndereco).empty()) return;
  const std::string_view prefixo = PrefixoTipoConexao(peTipoConexao);
  std::string linha;
  if (MaiusculasAnsi(psEndereco).find(prefixo) != std::string::npos) {
    linha = psEndereco;
  } else {
    linha = std::string(prefixo) + psEndereco;
  }
  if (IndexOf(linha) < 0) FoLinhas.push_back(std::move(linha));
}

int TvqListaEnderecos::IndexOf(std::string_view psLinha) const {
  for (std::size_t i = 0; i < FoLinhas.size(); ++i) {
    if (IguaisSemCaixa(FoLinhas[i], psLinha)) return static_cast<int>(i);
  }
  return -1;
}

std::string TvqListaEnderecos::Filtre(std::string_view psPrefixo) const {
  std::string resultado;
  for (const std::string& linha : FoLinhas) {
    if (MaiusculasAnsi(linha).find(psPrefixo) != std::string::npos) {
      resultado += linha;
      resultado += "\r\n";
    }
  }
  return resultado;
}

std::string TvqListaEnderecos::FiltrarListaEnderecosPorIP() const { return Filtre("IP:"); }
std::string TvqListaEnderecos::FiltrarListaEnderecosPorIPS() const { return Filtre("IPS:"); }
std::string TvqListaEnderecos::FiltrarListaEnderecosPorURL() const { return Filtre("URL:"); }

std::string TvqListaEnderecos::Text() const { return JunteLinhasCRLF(FoLinhas); }

// Replaces every line; nothing is checked or deduplicated.
void TvqListaEnderecos::SetText(std::string_view psTexto) { FoLinhas = DividaLinhas(psTexto); }

}  // namespace vq
