// The certificate trust of this process's libcurl handles.
#pragma once

#include <curl/curl.h>

namespace vq {

// Turns certificate and host name verification on for a libcurl handle and
// adds the extra certificate authority, for every TLS user of libcurl.
void ApliqueConfiancaTLS(CURL* pCurl);

}  // namespace vq
