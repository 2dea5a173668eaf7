#include "testsupport/TempDeviceRoot.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "foundation/Container.h"
#include "foundation/DeviceRoot.h"
#include "foundation/Preferences.h"
#include "foundation/Settings.h"

namespace testsupport {

namespace {

// Cached instances belong to the previous root; drop them so that nothing
// leaks from one test into the next.
void forgetCaches() {
  platform::Preferences::forgetInstances();
  platform::Settings::reset();
}

}  // namespace

TempDeviceRoot::TempDeviceRoot(const std::string& bundleIdentifier) {
  std::string pattern = "/tmp/brookmesh-test-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    std::abort();
  }
  path_ = pattern;
  std::string error;
  if (!platform::DeviceRoot::set(path_, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::abort();
  }
  platform::Container::setCurrent(bundleIdentifier);
  forgetCaches();
}

TempDeviceRoot::~TempDeviceRoot() {
  forgetCaches();
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace testsupport
