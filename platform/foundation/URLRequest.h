// URLRequest and HTTPURLResponse: what the URL session and the URL connection
// send and receive.
#pragma once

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

  void addValue(const std::string& value, const std::string& field) { headers.emplace_back(field, value); }
};

struct HTTPURLResponse {
  std::string url;
  int statusCode = 0;
  std::map<std::string, std::string> headers;  // field names in lower case
  int64_t expectedContentLength = -1;           // -1 when unknown
};

// Tells whether `url` is an absolute http or https address that the session
// can use (a host is present).
bool isUsableHttpUrl(const std::string& url);

}  // namespace platform
