// URLOpener: opening URLs on the device. A URL whose scheme is "Brookmesh"
// (any case) goes to the app running on the device root (URLHandoff). Only
// when none runs is the app binary `brookmesh`, found beside the running
// binary, started with it: `brookmesh --root <device root> <url>`, the URL
// one argument of its own that never passes through a shell, detached in a
// session of its own, with standard input and output on /dev/null and its
// log (standard error) appended to <root>/brookmesh.log, so that it holds
// nothing of the opener's. Any other URL is logged and counts as opened only
// when the device profile lists its scheme as installed.
#pragma once

#include <string>

namespace platform {

class URLOpener {
 public:
  static constexpr const char* kAppScheme = "brookmesh";

  // True when the running app took the URL, the app was started with it, or
  // the URL's app is installed.
  static bool openURL(const std::string& url);
  // True for "Brookmesh" URLs and URLs of installed schemes.
  static bool canOpenURL(const std::string& url);

  // The URL's scheme in lower case, or "" when the text has none (a scheme is
  // a letter, then letters, digits, "+", "-" or ".", then ":").
  static std::string schemeOf(const std::string& url);

  // Tests: start `path` in place of the app binary ("" restores the default).
  static void setAppBinaryForTesting(const std::string& path);
  static std::string appBinaryPath();
  static std::string appLogPath();
};

}  // namespace platform
