// Container: the process's own folders under the device root,
// <root>/containers/<bundle identifier>/ with Documents, Library/Caches and
// Library/Preferences, and the shared app-group folders <root>/groups/<id>/.
#pragma once

#include <string>

namespace platform {

class Container {
 public:
  // Makes `bundleIdentifier` the process's container and creates its folders.
  // False (with `error` filled, one line) when a folder cannot be made or is
  // not writable: the root cannot hold the container layout.
  static bool setCurrent(const std::string& bundleIdentifier, std::string* error = nullptr);
  static const std::string& bundleIdentifier();

  static std::string homePath();
  static std::string documentsPath();
  static std::string cachesPath();
  static std::string preferencesPath();
  // The app-group folder, created when missing.
  static std::string groupPath(const std::string& groupIdentifier);
};

}  // namespace platform
