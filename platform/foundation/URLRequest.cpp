#include "URLRequest.h"

#include <curl/curl.h>
#include <strings.h>

namespace platform {

bool isUsableHttpUrl(const std::string& url) {
  CURLU* parsed = curl_url();
  if (!parsed) return false;
  bool usable = false;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      bool http = strcasecmp(scheme, "http") == 0 || strcasecmp(scheme, "https") == 0;
      usable = http && host[0] != '\0';
    }
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(parsed);
  return usable;
}

}  // namespace platform
