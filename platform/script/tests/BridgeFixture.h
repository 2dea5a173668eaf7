// A temporary device root with a bundle file, bridges over it, and waiting
// helpers that poll the script layer with generous timeouts.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <memory>
#include <string>

#include "foundation/Files.h"
#include "foundation/Json.h"
#include "foundation/RunLoop.h"
#include "script/Bridge.h"
#include "script/BridgeModule.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDeviceRoot.h"

namespace platform {
// Readable values in test failures.
inline void PrintTo(const Value& value, std::ostream* out) { *out << value.description(); }
}  // namespace platform

class BridgeFixture : public ::testing::Test {
 protected:
  static constexpr double kTimeout = 60;

  std::string writeBundle(const std::string& source, const std::string& name = "main.jsbundle") {
    std::string path = root_.path() + "/" + name;
    EXPECT_TRUE(platform::Files::writeAtomically(path, source));
    return path;
  }

  std::shared_ptr<platform::Bridge> startBridge(const std::string& source,
                                                platform::Bridge::ModuleProvider provider = nullptr,
                                                platform::Dictionary launchOptions = {}) {
    return platform::Bridge::create(writeBundle(source), std::move(provider), std::move(launchOptions));
  }

  // The value of `script` in the bridge's context (null when there is none).
  static platform::Value eval(platform::Bridge& bridge, const std::string& script) {
    return bridge.evaluateScript(script).value_or(platform::Value());
  }

  static bool waitFor(const std::function<bool()>& done) {
    return platform::RunLoop::main().runUntil(done, kTimeout);
  }

  // Waits until `condition`, evaluated in the script layer, is true.
  static bool waitForScript(platform::Bridge& bridge, const std::string& condition) {
    return waitFor([&] { return eval(bridge, condition).boolValue(); });
  }

  static bool waitForLoadCount(platform::Bridge& bridge, int count) {
    return waitFor([&] { return bridge.loadCount() >= count; });
  }

  template <typename Module>
  static std::shared_ptr<Module> moduleOf(platform::Bridge& bridge, const std::string& name) {
    return std::dynamic_pointer_cast<Module>(bridge.moduleForName(name));
  }

  static platform::Value json(const std::string& text) { return platform::Json::parse(text).value(); }

  testsupport::TempDeviceRoot root_;
  testsupport::LogCapture log_;
};
