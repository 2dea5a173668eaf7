#include "URLRequest.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <optional>

namespace platform {

namespace {

// The scheme of an absolute address with a host, in lower case; nullopt
// when the address does not parse or has no host. Control characters are
// refused first: curl reads the text only up to a NUL.
std::optional<std::string> schemeWithHost(const std::string& url) {
  if (hasControlCharacter(url)) return std::nullopt;
  CURLU* parsed = curl_url();
  if (!parsed) return std::nullopt;
  std::optional<std::string> result;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK && host[0] != '\0') {
      std::string lower = scheme;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      result = lower;
    }
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(parsed);
  return result;
}

bool isHttpScheme(const std::optional<std::string>& scheme) {
  return scheme && (*scheme == "http" || *scheme == "https");
}

}  // namespace

bool hasControlCharacter(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

bool isUsableHttpUrl(const std::string& url) { return isHttpScheme(schemeWithHost(url)); }

bool isPermittedRedirect(const std::string& from, const std::string& to) {
  const std::optional<std::string> target = schemeWithHost(to);
  if (!isHttpScheme(target)) return false;
  return !(schemeWithHost(from) == std::optional<std::string>("https") && *target == "http");
}

}  // namespace platform
