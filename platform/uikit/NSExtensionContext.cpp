/*
 * Hands the URL to the device's URL opener and reports the result to the optional completion
 * before returning.
 */
#include "NSExtensionContext.h"

#include "device/URLOpener.h"

namespace platform {

void NSExtensionContext::openURL(const std::string& url, std::function<void(bool)> completionHandler) {
  bool opened = URLOpener::openURL(url);
  if (completionHandler) completionHandler(opened);
}

}  // namespace platform
