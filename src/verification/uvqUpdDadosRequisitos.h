// The requirement table: one record per file or action the installation must
// have, in three versions told apart by the field count of the text.
#pragma once

#include "verification/uvqUpdDBFlatFile.h"

namespace vq {

class TvqUpdDadosRequisitos : public TvqUpdDBFlatFile {
 public:
  // Default fields by NumeroVersao: 4030 from 4030 on, the initial ones below
  // 3300, 3300 otherwise.
  TvqUpdDadosRequisitos();

  // Up to 13 fields: initial version; 14: version 3300; 15 or more: 4030.
  void DefinirCamposRequisitos(TvqUpdDBFlatFile& Sender);
  void DefinirCamposVersaoInicial();
  void DefinirCamposV3300();
  void DefinirCamposV4030();

  // The current record's nuCRC is neither empty nor "0".
  bool DeveVerificarTamanhoDataHora() const;
};

}  // namespace vq
