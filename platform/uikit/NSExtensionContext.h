// NSExtensionContext: what an app extension (the today widget) can ask of
// its host. Opening a URL hands it to the device's URL opener, which starts
// the app for a "Brookmesh" URL.
#pragma once

#include <functional>
#include <string>

namespace platform {

class NSExtensionContext {
 public:
  virtual ~NSExtensionContext() = default;

  // Opens `url`; the completion (which may be empty) gets whether it was
  // opened, before the call returns.
  virtual void openURL(const std::string& url, std::function<void(bool success)> completionHandler);
};

}  // namespace platform
