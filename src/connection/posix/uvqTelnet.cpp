// The HTTP GET of the reachability probe, on libcurl.
#include "connection/uvqTelnet.h"

#include <curl/curl.h>

#include <stdexcept>

namespace vq {

namespace {

std::size_t DescarteCorpo(char*, std::size_t tamanho, std::size_t quantidade, void*) { return tamanho * quantidade; }

}  // namespace

std::function<long()> TvqHTTPSProbeClient::PrepareGET() const {
  std::shared_ptr<CURL> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) throw std::runtime_error("curl_easy_init");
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
  return [curl]() -> long {
    if (curl_easy_perform(curl.get()) != CURLE_OK) throw std::runtime_error("GET falhou");
    long codigo = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &codigo);
    return codigo;
  };
}

}  // namespace vq
