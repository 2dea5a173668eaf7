/*
 * Builds the update-check request to the interface server, carrying the app's identity and the
 * cached bundle's version. It then turns the reply into the update on offer. offeredUpdate()
 * returns an empty Value for every failure and for "no update", logging only some of the failures.
 */
#include "UpdateCheck.h"

#include "BundleCache.h"
#include "InterfaceReply.h"
#include "InterfaceRequest.h"
#include "TransferLimits.h"
#include "foundation/Bundle.h"
#include "foundation/CurlTransfer.h"
#include "foundation/Json.h"
#include "foundation/Log.h"

using platform::Log;

namespace {
constexpr const char* kCheckInterfaceName = "Corvana_GetAppUpdateFile";
}  // namespace

std::optional<platform::URLRequest> UpdateCheck::request() {
  const auto endpoint = InterfaceRequest::endpoint();
  if (!endpoint) {
    Log::write("no interface server to ask for an update");
    return std::nullopt;
  }
  const auto bundle = platform::Bundle::main();
  platform::Dictionary para;
  // A missing main bundle sends empty strings rather than failing the check.
  para["bundleId"] = bundle ? bundle->bundleIdentifier() : "";
  para["appVersion"] = bundle ? bundle->shortVersion() : "";
  para["platform"] = "ios";
  // A fresh install with no version file reports "1.0".
  para["fileVersion"] = BundleCache::bundleVersion();
  return InterfaceRequest(kCheckInterfaceName, std::move(para)).urlRequest(*endpoint);
}

platform::Value UpdateCheck::offeredUpdate(const platform::Bytes& body,
                                           const std::optional<platform::HTTPURLResponse>& response,
                                           const std::optional<platform::Error>& error) {
  // Only an answer that was too large is logged; other transport errors return quietly.
  if (error) {
    if (error->code == platform::CurlTransfer::AnswerTooLarge) Log::write("update check failed:" + error->description);
    return platform::Value();
  }
  // Any text returned here means the HTTP status is unusable, and the check ends.
  if (auto failure = InterfaceReply::statusFailure(response)) {
    Log::write("update check failed:" + *failure);
    return platform::Value();
  }
  const InterfaceReply reply = InterfaceReply::parse(body);
  if (!reply.json()) {
    // Of the parse errors, only nesting that is too deep is logged.
    if (platform::Json::isTooDeep(reply.parseError())) Log::write("update check failed:" + reply.parseError().description);
    return platform::Value();
  }
  Log::write(reply.summary());
  if (!reply.isAnswered()) return platform::Value();
  platform::Value data = reply.data();
  // The version file keeps this object: it must fit in an answer too.
  const auto text = platform::Json::write(data);
  // The limit is measured on the serialized JSON; when serializing fails, this size check is
  // skipped.
  if (text && text->size() > TransferLimits::maxAnswerBytes()) {
    Log::format("update check failed:data of %zu bytes is too large to keep", text->size());
    return platform::Value();
  }
  // A non-dictionary, or an "isUpdate" that is false or missing, means no update. Otherwise the
  // whole data object is returned.
  if (!data.isDictionary() || !data["isUpdate"].boolValue()) return platform::Value();
  return data;
}
