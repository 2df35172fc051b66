// HTTP(S) downloads of update locations.
#pragma once

#include <string>

namespace vq {

// Fetches the URL into the destination file. True when the server answered
// 200; raises an exception for every failure.
bool BaixeArquivoHTTP(const std::string& psURL, const std::string& psDestino,
                      const std::string& psUsuario, const std::string& psSenha,
                      const std::string& psProxyHost, int pnProxyPort);

}  // namespace vq
