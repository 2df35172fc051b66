// Placeholders of the FTP and HTTP attempts until the network downloads are built.
#include <stdexcept>

#include "transfer/uvqUpdFTP.h"
#include "transfer/uvqUpdHTTP.h"

namespace vq {

bool TransfiraArquivoFTP(const std::string&, const std::string&, const std::string&, const std::string&) {
  throw std::runtime_error("FTP downloads are not available in this build");
}

bool BaixeArquivoHTTP(const std::string&, const std::string&, const std::string&, const std::string&,
                      const std::string&, int) {
  throw std::runtime_error("HTTP downloads are not available in this build");
}

}  // namespace vq
