// The program's version number from the version note of its file.
#include "verification/uvqUpdConstante.h"

#include <mutex>
#include <sstream>

#include "platform/platform.h"
#include "support/uvqUpdTexto.h"
#include "support/uvqUpdUtil.h"

namespace vq {

namespace {

std::mutex gTravaVersao;
std::string gsArquivoVersao;  // empty: the running program
std::string gsArquivoLido;    // the file the cached number came from
int gnVersaoLida = 0;
bool gbVersaoLida = false;

int NumeroDoTexto(const std::string& versao) {
  int partes[4] = {0, 0, 0, 0};
  std::istringstream in(versao);
  std::string parte;
  for (int i = 0; i < 4 && std::getline(in, parte, '.'); ++i) {
    try {
      partes[i] = std::stoi(parte);
    } catch (const std::exception&) {
      return 0;
    }
  }
  return partes[0] * 1000 + partes[1] * 100 + partes[2] * 10 + partes[3];
}

}  // namespace

std::string MaiusculasNome(std::string_view psTexto) {
  for (char c : psTexto)
    if (static_cast<unsigned char>(c) >= 0x80) return MaiusculasAnsi(psTexto);
  return MaiusculasAscii(psTexto);
}

int InteiroDoTexto(std::string_view psValor, std::string_view psOrigem) {
  int valor = 0;
  if (TextoParaInt32(psValor, valor)) return valor;
  std::string texto = "'" + std::string(psValor) + "' is not a valid integer value";
  if (!psOrigem.empty()) texto += " (" + std::string(psOrigem) + ")";
  throw EConvertError(texto);
}

void DefinirArquivoVersao(std::string_view psArquivo) {
  std::lock_guard trava(gTravaVersao);
  gsArquivoVersao = psArquivo;
}

int NumeroVersao() {
  std::lock_guard trava(gTravaVersao);
  std::string arquivo = gsArquivoVersao.empty() ? plat::CaminhoExecutavel() : gsArquivoVersao;
  // Reading the note means reading the program file: done once per file.
  if (!gbVersaoLida || arquivo != gsArquivoLido) {
    std::string versao = VersaoArquivo(arquivo);
    gnVersaoLida = versao.empty() ? 0 : NumeroDoTexto(versao);
    gsArquivoLido = arquivo;
    gbVersaoLida = true;
  }
  return gnVersaoLida;
}

}  // namespace vq
