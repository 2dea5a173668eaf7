// Helpers of the script-module tests: calling an exported method as the
// runtime does, and running a small script on a real bridge until it sets
// globalThis.done.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "foundation/Files.h"
#include "foundation/RunLoop.h"
#include "foundation/Value.h"
#include "script/Bridge.h"
#include "script/BridgeModule.h"
#include "script/ExportedMethod.h"

namespace moduletest {

constexpr double kTimeout = 30;

// Calls the exported method `scriptName` of `module` with `values` on this
// thread; every callback position gets a callback that records its answer.
// Returns that answer, or nullopt when no callback was called.
inline std::optional<platform::Array> callExported(platform::BridgeModule& module, const std::string& scriptName,
                                                   platform::Array values = {}) {
  const platform::ExportedMethod* method = module.methodNamed(scriptName);
  if (method == nullptr) {
    ADD_FAILURE() << "no exported method " << scriptName;
    return std::nullopt;
  }
  auto response = std::make_shared<std::optional<platform::Array>>();
  platform::ExportedMethod::Arguments arguments;
  arguments.values = std::move(values);
  arguments.callbacks.resize(method->parameterCount());
  for (auto& callback : arguments.callbacks) {
    callback = platform::Callback([response](const platform::Array& r) { *response = r; });
  }
  method->invoke(module, arguments);
  return *response;
}

// Runs `script` in a fresh bridge (its file in `folder`) and waits until it
// sets globalThis.done; returns that value (null on timeout). The bridge is
// ended before this returns.
inline platform::Value runScriptUntilDone(const std::string& folder, const std::string& script) {
  const std::string bundle = folder + "/module-test.jsbundle";
  if (!platform::Files::writeAtomically(bundle, script)) {
    ADD_FAILURE() << "cannot write " << bundle;
    return platform::Value();
  }
  auto bridge = platform::Bridge::create(bundle, nullptr, {});
  platform::Value done;
  platform::RunLoop::main().runUntil(
      [&] {
        done = bridge->evaluateScript("globalThis.done === undefined ? null : globalThis.done").value_or(platform::Value());
        return !done.isNull();
      },
      kTimeout);
  bridge->invalidate();
  EXPECT_FALSE(done.isNull()) << "the script never set globalThis.done";
  return done;
}

}  // namespace moduletest
