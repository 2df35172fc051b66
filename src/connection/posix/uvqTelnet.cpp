// The HTTP GET of the reachability probe, on libcurl.
#include "connection/uvqTelnet.h"

#include <curl/curl.h>

#include <mutex>
#include <stdexcept>

namespace vq {

namespace {

std::size_t DescarteCorpo(char*, std::size_t tamanho, std::size_t quantidade, void*) { return tamanho * quantidade; }

}  // namespace

void TvqHTTPSProbeClient::Connect() {
  bool sucesso = false;
  try {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (curl) {
      CURL* h = curl.get();
      curl_easy_setopt(h, CURLOPT_URL, FsEndereco.c_str());
      curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(h, CURLOPT_PROXY, "");  // no proxy, whatever the environment says
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &DescarteCorpo);
      // Each request is bounded, so a silent server cannot keep the worker
      // (and the process) alive long after the probe gave up.
      const long limite = (FnTimeoutMS > 0 ? FnTimeoutMS : 0) + 2000L;
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, limite);
      // A failed request (refused, time-out, TLS) ends the probe at once.
      auto status = [h]() -> long {
        if (curl_easy_perform(h) != CURLE_OK) throw std::runtime_error("GET falhou");
        long codigo = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &codigo);
        return codigo;
      };
      sucesso = status() == 200 || status() == 403 || status() == 500;
    }
  } catch (...) {
    sucesso = false;
  }
  if (sucesso) FoEstado->FbSucesso.store(true);
  {
    std::lock_guard<std::mutex> trava(FoEstado->FMutex);
    FoEstado->FbTerminado.store(true);
  }
  FoEstado->FFim.notify_all();
}

}  // namespace vq
