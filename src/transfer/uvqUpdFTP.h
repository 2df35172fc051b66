// FTP transfers of update locations ("FTP:", "FTPPASSIVO:", "FTPNATIVO:").
#pragma once

#include <string>

namespace vq {

// Moves one file between an FTP location and a local path, in either
// direction. False (reason in UltimoErro) or an exception on failure.
bool TransfiraArquivoFTP(const std::string& psOrigem, const std::string& psDestino,
                         const std::string& psUsuario, const std::string& psSenha);

}  // namespace vq
