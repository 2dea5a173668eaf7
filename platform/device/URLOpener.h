// URLOpener: opening URLs on the device. A URL whose scheme is "Brookmesh"
// (any case) goes to the app running on the device root: straight to its
// URL-opening path when this process is that app (setAppURLHandler), else
// through URLHandoff. Only when none runs is the app binary `brookmesh`,
// found beside the running
// binary, started with it: `brookmesh --root <device root> <url>`, the URL
// one argument of its own that never passes through a shell, detached in a
// session of its own, with standard input and output on /dev/null and its
// log (standard error) appended to <root>/brookmesh.log, so that it holds
// nothing of the opener's. Any other URL is logged and counts as opened only
// when the device profile lists its scheme as installed.
#pragma once

#include <functional>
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

  // Makes this process the app for its own URLs: from now on each
  // "Brookmesh" URL opened in it is checked as a handed-over URL is and
  // goes to `handler`, with no socket and no process in between. Set by the
  // app once it holds the root's lock, and kept for the life of the process.
  static void setAppURLHandler(std::function<void(const std::string&)> handler);

  // The URL's scheme in lower case, or "" when the text has none (a scheme is
  // a letter, then letters, digits, "+", "-" or ".", then ":").
  static std::string schemeOf(const std::string& url);

  // Tests: start `path` in place of the app binary ("" restores the default).
  static void setAppBinaryForTesting(const std::string& path);
  static std::string appBinaryPath();
  static std::string appLogPath();
};

}  // namespace platform
