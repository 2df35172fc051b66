// The walk over the up to three update locations of one file: the first, then
// the second and the third only after every earlier one failed, each skipped
// when its flag is "N", with the loader's log lines and error texts. The
// loader's replacement of the executor and the executor's staging share it.
#pragma once

#include <functional>
#include <string>

namespace vq {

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

// One transfer from one location (the source path with its suffix); raises
// on failure.
using TvqBusqueLocal = std::function<void(const std::string& psOrigem)>;

// Tries the locations in turn until one transfer completes; raises the
// summarised failure when none did. Failures of earlier locations are
// written into the log.
void BusqueNosLocaisUpdate(const TvqLocaisUpdate& pLocais, TvqUpdLog& pLog, const TvqBusqueLocal& pBusque);

}  // namespace vq
