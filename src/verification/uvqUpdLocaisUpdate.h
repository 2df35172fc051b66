// The walk over the up to three update locations of one file: the first, then
// the second and the third only after every earlier one failed, each skipped
// when its flag is "N", with the loader's log lines and error texts. The
// loader's replacement of the executor and the executor's staging share it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vq {

class TvqUpdIni;
class TvqUpdLog;

struct TvqLocaisUpdate {
  // Full source paths (without the versioned suffix) and their flags as the
  // table holds them ("S"/"N").
  std::string origem1, origem2, origem3;
  std::string flDisponivel1, flDisponivel2, flDisponivel3;
  // Whether the table has a third location at all (flDisponivel3 exists).
  bool temTerceiro = false;
  // Whether flDisponivel1 = "N" switches the first location off (program
  // version 3300 and later).
  bool testaPrimeiro = true;
  // "_" + control number for a versioned update, else empty.
  std::string sufixo;
};

// "_" + control number: what a versioned update appends to a source path.
std::string SufixoVersionado(std::string_view psControle);

// One transfer from one location (the source path with its suffix); raises
// on failure.
using TvqBusqueLocal = std::function<void(const std::string& psOrigem)>;

// Tries the locations in turn until one transfer completes; raises the
// summarised failure when none did. Failures of earlier locations are
// written into the log.
void BusqueNosLocaisUpdate(const TvqLocaisUpdate& pLocais, TvqUpdLog& pLog, const TvqBusqueLocal& pBusque);

// A file fetched from one location into its staged name.
struct TvqArquivoLocal {
  std::string objeto;     // object name; the signature names it
  long long controle = 0; // control number; the signature names it
  std::string preparado;  // the staged file
  std::string destino;    // where it will go (for the log)
  std::string usuario;
  std::string senhaEmbaralhada;  // as the table stores it
};

// One location's transfer of a file: the stored password unscrambled, the
// download with the configured proxy and attempts, then the signature check
// of signed updates. Raises (message 32 or 98) so that the walk moves on to
// the next location. poIni may be null (the defaults hold, nothing signed).
void BusqueArquivoNoLocal(const std::string& psOrigem, const TvqArquivoLocal& pArquivo, TvqUpdIni* poIni,
                          TvqUpdLog& poLog);

}  // namespace vq
