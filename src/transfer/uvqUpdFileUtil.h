// Small operations on local files shared by the tables, the checksums and the
// transfers. Failures answer false and leave the reason in UltimoErro; all run
// under the re-entrant file-operations lock (see support/uvqUpdUtil.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace vq {

// Creates the directory of a file path with all missing parents. Does nothing
// and answers true when UltimoErro already holds a text. False: message 14.
bool CrieDiretorioDestino(std::string_view psArquivo);
// Clears UltimoErro; makes an existing read-only file writable (other bits kept).
bool RetireReadOnly(std::string_view psArquivo);
// Size in decimal and last-write time (UTC, "DD/MM/YYYY HH:MM:SS" with the
// workstation's separators) of an ordinary, not hidden file; two empty texts otherwise.
void PegueTamanhoDataArquivo(std::string_view psArquivo, std::string& psTamanho, std::string& psData);
// The same from what plat::Examine answered for the file a moment ago.
void PegueTamanhoDataArquivo(std::string_view psArquivo, const std::optional<plat::InfoArquivo>& pInfo,
                             std::string& psTamanho, std::string& psData);
// Neither empty nor exactly "0".
bool EhValorInformado(std::string_view psValor);
// The path, upper-cased, differs from the running program's full path.
bool EhOutroExecutavel(std::string_view psArquivo);

// "DD/MM/YYYY HH:MM:SS" of a UTC time in seconds, with the workstation's separators.
std::string FormateDataHoraUtc(long long segundos);

}  // namespace vq
