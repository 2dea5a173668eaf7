// TempDeviceRoot: a fresh device root for one test, removed afterwards. It
// becomes the process's device root and makes `bundleIdentifier` the current
// container; the preferences and settings caches are forgotten.
#pragma once

#include <string>

namespace testsupport {

class TempDeviceRoot {
 public:
  explicit TempDeviceRoot(const std::string& bundleIdentifier = "com.zandorveth.Brookmesh");
  ~TempDeviceRoot();
  TempDeviceRoot(const TempDeviceRoot&) = delete;
  TempDeviceRoot& operator=(const TempDeviceRoot&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace testsupport
