// The update actions of the requirement tables and the program's version number,
// which chooses the default field sets of the tables.
#pragma once

#include <string>
#include <string_view>

#include "support/uvqUpdException.h"

namespace vq {

// Stored in cdTipoOperacao as the decimal ordinal.
enum class TAcaoUpdate : unsigned char {
  auNenhum = 0,
  auAtualizar = 1,
  auExecutar = 2,
  auRemoverArq = 3,
  auRemoverDir = 4,
  auAtualizarNDG = 5,
  auShutdown = 6,
  auExecutarRemoto = 7,
  auRegistarDLL = 8,
  auCopiarZIP = 9,
  auAplicarPatch = 10,
};

// The program file whose version note gives NumeroVersao. Until one is
// registered, the running program's own file counts. An empty text goes back
// to that default.
void DefinirArquivoVersao(std::string_view psArquivo);

// major*1000 + minor*100 + release*10 + build of the registered program's
// version note (5.3.3.0 -> 5330); 0 without a note. Read once per file.
int NumeroVersao();

// MaiusculasAnsi, without decoding when the text is plain ASCII (object and
// computer names nearly always are).
std::string MaiusculasNome(std::string_view psTexto);

// The integer parser's conversion error: "'x' is not a valid integer value",
// followed by where the value came from.
class EConvertError : public Excecao {
 public:
  using Excecao::Excecao;
  std::string NomeClasse() const override { return "EConvertError"; }
};

// A whole signed 32-bit integer (decimal, or hexadecimal after "$" or "0x");
// anything else raises EConvertError naming psOrigem (e.g. the field and the
// record's object) after the standard text.
int InteiroDoTexto(std::string_view psValor, std::string_view psOrigem = {});

}  // namespace vq
