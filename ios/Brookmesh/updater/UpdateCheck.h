// UpdateCheck: the question the updater puts to the interface server and the
// reading of its answer. It holds no state and knows nothing of the
// updater: the request is built from the app and the cached bundle, and the
// answer yields the offered update or nothing.
#pragma once

#include <optional>

#include "foundation/Error.h"
#include "foundation/URLRequest.h"
#include "foundation/Value.h"

class UpdateCheck {
 public:
  // The check for the app bundle's identity and version and the cached
  // bundle's "fileVersion", addressed to the interface server; nullopt,
  // logged, when no server is configured.
  static std::optional<platform::URLRequest> request();

  // The "data" object of an answer that offers an update, else null. Every
  // failed request ends here; those that a server could cause on purpose (an
  // answer too large, a status outside 2xx, a redirect) are logged, and so is
  // the summary of every answer that was read.
  static platform::Value offeredUpdate(const platform::Bytes& body,
                                       const std::optional<platform::HTTPURLResponse>& response,
                                       const std::optional<platform::Error>& error);
};
