/*
 * Builds calls to the interface server. envelope wraps the interface name and parameters with
 * fixed fields and the configured password. body serializes it, endpoint derives the URL from the
 * "interfaceServer" setting, and urlRequest combines a URL with the body into a POST.
 */
#include "InterfaceRequest.h"

#include "TransferLimits.h"
#include "foundation/Json.h"
#include "foundation/Settings.h"

using platform::Value;

InterfaceRequest::InterfaceRequest(std::string interfaceName, platform::Dictionary para)
    : interfaceName_(std::move(interfaceName)), para_(std::move(para)) {}

Value InterfaceRequest::envelope() const {
  // para_ is placed as given, so its shape is up to the caller.
  platform::Dictionary interface{{"interfaceName", interfaceName_}, {"para", para_}};
  return platform::Dictionary{
      {"version", "1.0"},
      {"caller", "zub"},
      {"callee", "zub"},
      {"password", platform::Settings::string("interfacePassword")},
      {"eventId", "100"},
      {"timestamp", "2853121922"},
      {"interface", interface},
  };
}

// If serializing fails, the body sent is the empty object "{}".
std::string InterfaceRequest::body() const { return platform::Json::write(envelope()).value_or("{}"); }

std::optional<std::string> InterfaceRequest::endpoint() {
  std::string server = platform::Settings::string("interfaceServer");
  while (!server.empty() && server.back() == '/') server.pop_back();
  std::string url = server + "/interface.php";
  // The URL is checked only after the path is joined.
  if (!platform::isUsableHttpUrl(url)) return std::nullopt;
  return url;
}

platform::URLRequest InterfaceRequest::urlRequest(const std::string& url, double timeoutSeconds) const {
  platform::URLRequest request;
  request.url = url;
  request.httpMethod = "POST";
  request.cachePolicy = platform::URLRequest::ReloadIgnoringLocalCacheData;
  request.timeoutInterval = timeoutSeconds;
  // The envelope goes to the configured server only, and its answer is
  // read into memory: no redirect, and a bounded size.
  request.maxRedirects = 0;
  request.maxBodyBytes = TransferLimits::maxAnswerBytes();
  // Called after maxBodyBytes is set, alongside the size bound.
  TransferLimits::applyStallLimit(request);
  request.addValue("application/json", "Content-Type");
  request.addValue("application/json", "Accept");
  std::string text = body();
  // The JSON text's bytes are copied into the body.
  request.httpBody.assign(text.begin(), text.end());
  return request;
}
