/*
 * Loads the cryptographic, then the transfer libraries and starts curl once per process; a throw
 * leaves the flag unset, so the next call retries.
 */
#include "support/uvqCurl.h"

#include <curl/curl.h>

#include <mutex>

#include "platform/platform.h"

namespace vq {

void InicieCurl() {
  static std::once_flag feito;
  std::call_once(feito, [] {
    plat::GarantaBibliotecas(plat::kBibliotecasCriptografia);
    plat::GarantaBibliotecas(plat::kBibliotecasTransferencia);
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

}  // namespace vq
