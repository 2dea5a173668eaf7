// URLRequest and HTTPURLResponse: what the URL session and the URL connection
// send and receive.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Value.h"

namespace platform {

struct URLRequest {
  enum CachePolicy { UseProtocolCachePolicy = 0, ReloadIgnoringLocalCacheData = 1 };

  std::string url;
  std::string httpMethod = "GET";
  std::vector<std::pair<std::string, std::string>> headers;  // in the order added
  Bytes httpBody;
  double timeoutInterval = 60;
  CachePolicy cachePolicy = UseProtocolCachePolicy;

  // Limits of the transfer. The answer's body may hold at most maxBodyBytes
  // (0: no limit). At most maxRedirects redirects are followed (0: a 3xx
  // answer is the response), each to http or https and never from https to
  // http. A transfer that moves fewer than stallBytes in stallSeconds fails
  // as timed out, whatever its other time-outs (0 seconds: no such limit).
  uint64_t maxBodyBytes = 0;
  int maxRedirects = 5;
  uint64_t stallBytes = 1024;
  double stallSeconds = 30;

  void addValue(const std::string& value, const std::string& field) { headers.emplace_back(field, value); }
};

struct HTTPURLResponse {
  std::string url;
  int statusCode = 0;
  std::map<std::string, std::string> headers;  // field names in lower case
  int64_t expectedContentLength = -1;           // -1 when unknown
};

// Tells whether `url` is an absolute http or https address that the session
// can use (a host is present, no control character anywhere).
bool isUsableHttpUrl(const std::string& url);

// Whether `text` holds a byte below 0x20 or 0x7f (NUL included).
bool hasControlCharacter(const std::string& text);

// Whether a transfer at `from` may follow a redirect to `to`: an http or
// https address, and not plain http after https.
bool isPermittedRedirect(const std::string& from, const std::string& to);

}  // namespace platform
