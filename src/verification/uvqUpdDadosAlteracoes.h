// The change table: one record per requirement the installation does not yet
// satisfy, with its paths resolved, for the update executor.
#pragma once

#include "verification/uvqUpdDBFlatFile.h"

namespace vq {

class TvqUpdDadosAlteracoes : public TvqUpdDBFlatFile {
 public:
  // Default fields by NumeroVersao, as the requirement table.
  TvqUpdDadosAlteracoes();

  // Up to 11 fields: initial version; 12: version 3300; 13 or more: 4030.
  void DefinirCamposRequisitos(TvqUpdDBFlatFile& Sender);
  void DefinirCamposVersaoInicial();
  void DefinirCamposV3300();
  void DefinirCamposV4030();
};

}  // namespace vq
