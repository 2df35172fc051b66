// Fuzz target of server address lists and BLACKLIST_ADDRESS.TXT. The text is
// an address list (as the configuration or a balancer gives it): it must
// read back as itself, and every address must split into host and port that
// rebuild the same host and port. The same bytes are the blacklist file:
// every line it holds must be found, in any letter case, and nothing else.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "connection/uvqConexaoGenericaUtils.h"
#include "connection/uvqEnderecos.h"
#include "connection/uvqTelnet.h"
#include "platform/platform.h"
#include "support/uvqUpdTexto.h"
#include "transport/uvqSCONNECT.h"

namespace {

using vq::TvqConexaoGenericaUtils;

constexpr std::size_t kTamanhoMaximo = 8 * 1024;
constexpr std::size_t kLinhasMaximas = 64;

void Falhe() { __builtin_trap(); }

const std::string& Pasta() {
  static const std::string pasta = [] {
    std::string p = vq::plat::NomeTemporarioAoLado("/tmp/vq-enderecos-fuzz") + "/";
    vq::plat::CrieDiretorios(p);
    vq::plat::DefinaCaminhoExecutavel(p + "vqLoaderQX");
    return p;
  }();
  return pasta;
}

std::string Pontuado(std::uint32_t ip) {
  return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 0xFF) + "." + std::to_string((ip >> 8) & 0xFF) +
         "." + std::to_string(ip & 0xFF);
}

void ConfiraEndereco(const std::string& linha) {
  const std::string resto = TvqConexaoGenericaUtils::RetirarPrefixoEndereco(linha);
  if (!linha.ends_with(resto)) Falhe();
  const vq::EnderecoSocket e = vq::DividaEnderecoSocket(resto);
  if (!resto.starts_with(e.host)) Falhe();
  if (e.host.find(':') != std::string::npos) Falhe();
  const vq::EnderecoSocket de_novo = vq::DividaEnderecoSocket(e.host + ":" + std::to_string(e.porta));
  if (de_novo.host != e.host || de_novo.porta != e.porta) Falhe();
  std::uint32_t ip = 0;
  if (vq::EhEnderecoPontuado(e.host, &ip)) {
    std::uint32_t ip2 = 0;
    if (!vq::EhEnderecoPontuado(Pontuado(ip), &ip2) || ip2 != ip) Falhe();
  }
}

void ConfiraLista(std::string_view texto) {
  vq::TvqListaEnderecos lista;
  lista.SetText(texto);
  const std::string uma = lista.Text();
  vq::TvqListaEnderecos outra;
  outra.SetText(uma);
  if (outra.Text() != uma || outra.Count() != lista.Count()) Falhe();

  const std::string uma_linha = TvqConexaoGenericaUtils::ReplaceBreakLine(uma);
  if (uma_linha.find("\r\n") != std::string::npos) Falhe();
  if (!TvqConexaoGenericaUtils::GetStringFromList(uma, lista.Count()).empty()) Falhe();

  vq::TvqListaEnderecos unicas;
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(lista.Count()), kLinhasMaximas);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& linha = lista[static_cast<int>(i)];
    if (TvqConexaoGenericaUtils::GetStringFromList(uma, static_cast<int>(i)) != linha) Falhe();
    if (lista.IndexOf(linha) > static_cast<int>(i)) Falhe();
    ConfiraEndereco(linha);
    // Adding an address twice keeps one line.
    const int antes = unicas.Count();
    unicas.AddEndereco(linha, vq::TvqTipoConexao::Socket);
    const int depois = unicas.Count();
    unicas.AddEndereco(linha, vq::TvqTipoConexao::Socket);
    if (unicas.Count() != depois || depois > antes + 1) Falhe();
  }
}

void ConfiraBlacklist(std::string_view bytes) {
  const std::string arquivo = Pasta() + vq::TvqTelnet::kArquivoBlacklist;
  vq::plat::EscrevaArquivoInteiro(arquivo, bytes);
  const std::vector<std::string> linhas = vq::DividaLinhas(vq::DecodifiqueTexto(bytes).texto);
  const std::size_t n = std::min(linhas.size(), kLinhasMaximas);
  for (std::size_t i = 0; i < n; ++i) {
    if (!vq::TvqTelnet::EstaNaBlacklist(linhas[i])) Falhe();
    if (!vq::TvqTelnet::EstaNaBlacklist(vq::MaiusculasAnsi(linhas[i]))) Falhe();
  }
  // No line holds a line break, so no such entry can match.
  if (vq::TvqTelnet::EstaNaBlacklist("127.0.0.1:\n211")) Falhe();
  // Plain ASCII without a byte-order mark: the file's own lines, cut at CR, LF or CR LF.
  bool ascii = !bytes.empty() && static_cast<unsigned char>(bytes[0]) < 0x80;
  for (char c : bytes) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string_view resto = bytes;
    for (std::size_t i = 0; i < kLinhasMaximas && !resto.empty(); ++i) {
      const std::size_t fim = resto.find_first_of("\r\n");
      if (!vq::TvqTelnet::EstaNaBlacklist(std::string(resto.substr(0, fim)))) Falhe();
      if (fim == std::string_view::npos) break;
      const std::size_t pulo = resto.substr(fim).starts_with("\r\n") ? 2 : 1;
      resto.remove_prefix(fim + pulo);
    }
  }
  vq::plat::Apague(arquivo);
  if (!linhas.empty() && vq::TvqTelnet::EstaNaBlacklist(linhas[0])) Falhe();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  if (tamanho > kTamanhoMaximo) return 0;
  const std::string_view texto(reinterpret_cast<const char*>(dados), tamanho);
  ConfiraLista(texto);
  ConfiraBlacklist(texto);
  return 0;
}
