// The change table and its three field sets.
#include "verification/uvqUpdDadosAlteracoes.h"

#include "verification/uvqUpdConstante.h"

namespace vq {

// The field callback is installed before any fields exist. The defaults follow NumeroVersao: 4100
// gives the 14 fields of 4030, 3500 the 12 of 3300, and 3200 the 9 initial ones.
TvqUpdDadosAlteracoes::TvqUpdDadosAlteracoes() {
  FOnDefinirCampos = [this](TvqUpdDBFlatFile& sender) { DefinirCamposRequisitos(sender); };
  const int versao = NumeroVersao();
  if (versao >= 4030)
    DefinirCamposV4030();
  else if (versao < 3300)
    DefinirCamposVersaoInicial();
  else
    DefinirCamposV3300();
}

// The initial set has only 9 fields, so texts of 9 to 11 fields all take it. Exactly 12 takes
// 3300, and 13 or more take the 14-field set of 4030.
void TvqUpdDadosAlteracoes::DefinirCamposRequisitos(TvqUpdDBFlatFile&) {
  if (FnCamposDisponiveis <= 11)
    DefinirCamposVersaoInicial();
  else if (FnCamposDisponiveis == 12)
    DefinirCamposV3300();
  else
    DefinirCamposV4030();
}

void TvqUpdDadosAlteracoes::DefinirCamposVersaoInicial() {
  for (const char* campo : {"cdSistema", "nuSeqObjeto", "nmObjeto", "nmLocalDestino", "nmLocalOrigem", "nuControle",
                            "cdTipoOperacao", "deUsuario", "deSenha"})
    AddCampo(campo);
}

// Unlike the requirement table, the extra origin and flag fields come before nuControle. In
// AddCampo order, nuControle moves from position 5 to 8 here, and to 10 in 4030.
void TvqUpdDadosAlteracoes::DefinirCamposV3300() {
  for (const char* campo : {"cdSistema", "nuSeqObjeto", "nmObjeto", "nmLocalDestino", "nmLocalOrigem",
                            "nmLocalOrigem2", "flDisponivel1", "flDisponivel2", "nuControle", "cdTipoOperacao",
                            "deUsuario", "deSenha"})
    AddCampo(campo);
}

void TvqUpdDadosAlteracoes::DefinirCamposV4030() {
  for (const char* campo : {"cdSistema", "nuSeqObjeto", "nmObjeto", "nmLocalDestino", "nmLocalOrigem",
                            "nmLocalOrigem2", "nmLocalOrigem3", "flDisponivel1", "flDisponivel2", "flDisponivel3",
                            "nuControle", "cdTipoOperacao", "deUsuario", "deSenha"})
    AddCampo(campo);
}

}  // namespace vq
