// Base of the working classes of a run: carries the logs and the system code
// and logs its own creation and destruction.
#pragma once

#include <string>

#include "support/uvqUpdLog.h"

namespace vq {

class TvqUpdClasseBasica {
 public:
  // The logs are not owned; the creator keeps them alive longer than this object.
  // The derived class passes its own class name (for the "#CREATE#" line).
  TvqUpdClasseBasica(TvqUpdLog& poLog, TvqUpdLog& poLogResultUpdate, int pncdSistema,
                     std::string psNomeClasse);
  virtual ~TvqUpdClasseBasica();
  TvqUpdClasseBasica(const TvqUpdClasseBasica&) = delete;
  TvqUpdClasseBasica& operator=(const TvqUpdClasseBasica&) = delete;

  int vqCdSistema() const { return FcdSistema; }
  void vqCdSistema(int valor) { FcdSistema = valor; }

 protected:
  // Writes the "#DESTROY#" line now, for a derived class whose own closing
  // lines come after the base's; the destructor then writes it no more.
  void RegistreDestruicao();

  TvqUpdLog& FoLog;
  TvqUpdLog& FoLogResultUpdate;
  int FcdSistema;

 private:
  std::string FsNomeClasse;
  bool FbDestruicaoRegistrada = false;
};

}  // namespace vq
