// The requirement table and its three field sets.
#include "verification/uvqUpdDadosRequisitos.h"

#include "verification/uvqUpdConstante.h"

namespace vq {

// As in the change table, the callback is installed before the default fields are added.
TvqUpdDadosRequisitos::TvqUpdDadosRequisitos() {
  FOnDefinirCampos = [this](TvqUpdDBFlatFile& sender) { DefinirCamposRequisitos(sender); };
  const int versao = NumeroVersao();
  if (versao >= 4030)
    DefinirCamposV4030();
  else if (versao < 3300)
    DefinirCamposVersaoInicial();
  else
    DefinirCamposV3300();
}

void TvqUpdDadosRequisitos::DefinirCamposRequisitos(TvqUpdDBFlatFile&) {
  // The initial set has 11 fields, so texts of 12 and 13 fields still take it. 14 is exactly the
  // 3300 set, and 15 already takes the 16-field set of 4030.
  if (FnCamposDisponiveis <= 13)
    DefinirCamposVersaoInicial();
  else if (FnCamposDisponiveis == 14)
    DefinirCamposV3300();
  else
    DefinirCamposV4030();
}

void TvqUpdDadosRequisitos::DefinirCamposVersaoInicial() {
  for (const char* campo : {"cdSistema", "nuSeqObjeto", "nmObjeto", "nmLocalDestino", "nmLocalOrigem", "nuControle",
                            "cdTipoOperacao", "deLocalUpdate", "deUsuario", "deSenha", "nuCRC"})
    AddCampo(campo);
}

// The extra fields come after the initial eleven, so cdSistema through nuCRC keep the same
// AddCampo positions in all three sets.
void TvqUpdDadosRequisitos::DefinirCamposV3300() {
  DefinirCamposVersaoInicial();
  for (const char* campo : {"deLocalUpdate2", "flDisponivel1", "flDisponivel2"}) AddCampo(campo);
}

void TvqUpdDadosRequisitos::DefinirCamposV4030() {
  DefinirCamposVersaoInicial();
  for (const char* campo : {"deLocalUpdate2", "deLocalUpdate3", "flDisponivel1", "flDisponivel2", "flDisponivel3"})
    AddCampo(campo);
}

bool TvqUpdDadosRequisitos::DeveVerificarTamanhoDataHora() const {
  const std::string crc = GetFieldValue("nuCRC");
  // A missing CRC reads as empty or "0". Any other text, even a non-number, asks for the size and
  // time check.
  return !crc.empty() && crc != "0";
}

}  // namespace vq
