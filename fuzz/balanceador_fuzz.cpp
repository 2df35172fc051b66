// Fuzz target of what a load balancer answers: the server it names (fields
// separated by ";") and the list of balancers that the loader writes into
// the configuration file. The fields must join back into the answer, the
// address field must become one line of the balancer's kind, and writing the
// list must leave every other section of the configuration as it was.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "connection/uvqConexaoGenericaBalanceada.h"
#include "connection/uvqConexaoGenericaUtils.h"
#include "connection/uvqEnderecos.h"
#include "platform/platform.h"
#include "support/uvqIniFile.h"
#include "support/uvqUpdIni.h"
#include "support/uvqUpdTexto.h"

namespace {

using vq::TvqConexaoGenericaBalanceada;
using vq::TvqTipoConexao;

constexpr std::size_t kTamanhoMaximo = 8 * 1024;

constexpr const char* kConfiguracao =
    "[VQUPDATE]\r\nCdSistema=7\r\nLocalUpdate=2\r\n"
    "[Servidor]\r\nGUIDServidor={0F0F0F0F-1111-2222-3333-444455556666}\r\nenderecoIP=127.0.0.1:211\r\n"
    "[vqBalanceador]\r\nEndereco1=IP:127.0.0.1:999\r\n"
    "[Seguranca]\r\nChaveSenha=abcdefghijklmnopqrst\r\n";

void Falhe() { __builtin_trap(); }

const std::string& Pasta() {
  static const std::string pasta = [] {
    std::string p = vq::plat::NomeTemporarioAoLado("/tmp/vq-balanceador-fuzz") + "/";
    vq::plat::CrieDiretorios(p);
    vq::plat::DefinaCaminhoExecutavel(p + "vqLoaderQX");
    return p;
  }();
  return pasta;
}

void ConfiraCampos(const std::string& resposta, TvqTipoConexao tipo) {
  // Field n is the text between separators n-1 and n; past the last, empty.
  std::size_t separadores = 0;
  for (char c : resposta) separadores += c == ';';
  std::string junto;
  for (std::size_t n = 1; n <= separadores + 1; ++n) {
    if (n > 1) junto += ";";
    const std::string campo = TvqConexaoGenericaBalanceada::PegueToken(resposta, ";", static_cast<int>(n));
    if (campo.find(';') != std::string::npos) Falhe();
    junto += campo;
    if (n > 64) return;  // the rest is the same walk again
  }
  if (junto != resposta) Falhe();
  if (!TvqConexaoGenericaBalanceada::PegueToken(resposta, ";", static_cast<int>(separadores) + 2).empty()) Falhe();

  const int campoEndereco = tipo == TvqTipoConexao::Socket ? 4 : tipo == TvqTipoConexao::SocketCriptografado ? 7 : 5;
  const std::string endereco = TvqConexaoGenericaBalanceada::PegueToken(resposta, ";", campoEndereco);
  vq::TvqListaEnderecos lista;
  lista.AddEndereco(endereco, tipo);
  lista.AddEndereco(vq::MaiusculasAnsi(endereco), tipo);  // the same line, ignoring case
  if (vq::Apare(endereco).empty()) {
    if (lista.Count() != 0) Falhe();
    return;
  }
  if (lista.Count() != 1) Falhe();
  const std::string& linha = lista[0];
  const std::string_view prefixo = vq::PrefixoTipoConexao(tipo);
  std::string filtrada = tipo == TvqTipoConexao::Socket ? lista.FiltrarListaEnderecosPorIP()
                         : tipo == TvqTipoConexao::SocketCriptografado ? lista.FiltrarListaEnderecosPorIPS()
                                                                        : lista.FiltrarListaEnderecosPorURL();
  if (filtrada != linha + "\r\n") Falhe();
  if (linha != endereco) {
    if (linha != std::string(prefixo) + endereco) Falhe();
    if (vq::TvqConexaoGenericaUtils::RetirarPrefixoEndereco(linha) != endereco) Falhe();
  }
}

void ConfiraListaBalanceadores(std::string_view lista) {
  const std::string& pasta = Pasta();
  const std::string caminho = pasta + "vqCFG.ini";
  vq::plat::EscrevaArquivoInteiro(caminho, kConfiguracao);
  vq::TIniFile ini(caminho);
  const auto update = ini.ReadSectionValues("VQUPDATE");
  const auto servidor = ini.ReadSectionValues("Servidor");
  const auto seguranca = ini.ReadSectionValues("Seguranca");
  const auto geral = ini.ReadSectionValues("Geral");
  {
    vq::TvqUpdIni config;
    config.AtualizarSecaoBalanceador(lista);
  }
  if (ini.ReadSectionValues("VQUPDATE") != update || ini.ReadSectionValues("Servidor") != servidor ||
      ini.ReadSectionValues("Seguranca") != seguranca || ini.ReadSectionValues("Geral") != geral) {
    Falhe();
  }
  // What the next run reads back: each address once, none empty.
  vq::TvqUpdIni config;
  vq::TvqListaEnderecos enderecos;
  enderecos.SetText(config.getEnderecoVQBalanceadorZE4());
  for (int i = 0; i < enderecos.Count(); ++i) {
    if (enderecos[i].empty()) Falhe();
    if (enderecos.IndexOf(enderecos[i]) != i) Falhe();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  if (tamanho < 1 || tamanho > kTamanhoMaximo) return 0;
  const TvqTipoConexao tipo = static_cast<TvqTipoConexao>(dados[0] % 3);
  const std::string resposta(reinterpret_cast<const char*>(dados) + 1, tamanho - 1);
  ConfiraCampos(resposta, tipo);
  ConfiraListaBalanceadores(resposta);
  return 0;
}
