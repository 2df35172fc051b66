// Base of the working classes of a run.
#include "support/uvqUpdClasseBasica.h"

namespace vq {

// FcdSistema starts at 0 and takes the caller's code only after both start lines are logged.
TvqUpdClasseBasica::TvqUpdClasseBasica(TvqUpdLog& poLog, TvqUpdLog& poLogResultUpdate, int pncdSistema,
                                       std::string psNomeClasse)
    : FoLog(poLog), FoLogResultUpdate(poLogResultUpdate), FcdSistema(0), FsNomeClasse(std::move(psNomeClasse)) {
  FoLog.AddLog("#CREATE# " + FsNomeClasse);
  FoLog.AddLog("INICIO - Create...");
  FcdSistema = pncdSistema;
}

TvqUpdClasseBasica::~TvqUpdClasseBasica() { RegistreDestruicao(); }

void TvqUpdClasseBasica::RegistreDestruicao() {
  // When a derived class has already written the "#DESTROY#" line, the base destructor's call
  // stops here, so the line appears exactly once.
  if (FbDestruicaoRegistrada) return;
  FbDestruicaoRegistrada = true;
  FoLog.AddLog("#DESTROY# " + FsNomeClasse);
}

}  // namespace vq
