// Fuzz target of the INI reader and writer: any file content, then a write
// must read back, and must leave the other sections as they were.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "support/uvqIniFile.h"
#include "support/uvqUpdTexto.h"

namespace {

const std::string& Caminho() {
  static const std::string caminho = vq::plat::NomeTemporarioAoLado("/tmp/vq-ini-fuzz.ini");
  return caminho;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  if (tamanho > 64 * 1024) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(dados), tamanho);
  // The last byte, when present, chooses the written value's shape.
  const char valores[][8] = {"v", " \"q\" ", "a=b", "", "\xC3\xA7"};
  const char* valor = tamanho ? valores[dados[tamanho - 1] % 5] : "v";
  vq::plat::EscrevaArquivoInteiro(Caminho(), bytes);
  vq::TIniFile ini(Caminho());
  auto outrosAntes = ini.ReadSectionValues("B");
  ini.WriteString("A", "k", valor);
  std::string esperado = vq::Apare(valor);
  if (esperado.size() >= 2 && esperado.front() == '"' && esperado.back() == '"')
    esperado = esperado.substr(1, esperado.size() - 2);
  if (ini.ReadString("A", "k", "<padrao>") != esperado) __builtin_trap();
  if (ini.ReadSectionValues("B") != outrosAntes) __builtin_trap();
  ini.EraseSection("A");
  if (ini.ReadString("A", "k", "<padrao>") != "<padrao>") __builtin_trap();
  vq::plat::Apague(Caminho());
  return 0;
}
