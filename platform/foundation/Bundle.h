// Bundle: a folder with an info file (Info.json) and resources, such as
// Brookmesh.app/ beside the binaries.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Value.h"

namespace platform {

class Bundle {
 public:
  // The process's main bundle; set once at start (and by tests).
  static std::shared_ptr<Bundle> main();
  static void setMain(const std::string& path);

  explicit Bundle(std::string path);

  const std::string& bundlePath() const { return path_; }
  const std::string& resourcePath() const { return path_; }
  // The path of resource `name` with extension `type` ("" for none) when
  // such a file or folder exists, else nullopt.
  std::optional<std::string> pathForResource(const std::string& name, const std::string& type) const;

  // The contents of Info.json (an empty dictionary when missing or broken).
  const Value& infoDictionary() const { return info_; }
  std::string bundleIdentifier() const;  // "CFBundleIdentifier"
  std::string shortVersion() const;      // "CFBundleShortVersionString"

 private:
  std::string path_;
  Value info_;
};

}  // namespace platform
