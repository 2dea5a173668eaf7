// RootViewFactory: the app's two initializers of the runtime's root view,
// which let a module provider reach the bridge. The runtime asks the provider
// for its extra modules on every load and reload of the script layer.
#pragma once

#include <memory>
#include <string>

#include "foundation/Value.h"
#include "script/Bridge.h"
#include "script/RootView.h"

class RootViewFactory {
 public:
  // Makes the bridge from the bundle address, the provider and the launch
  // options, then the root view on it; the root view holds the bridge.
  static std::shared_ptr<platform::RootView> initWithBundleURL(const std::string& bundleURL,
                                                               const std::string& moduleName,
                                                               platform::Bridge::ModuleProvider moduleProvider,
                                                               const platform::Dictionary& initialProperties,
                                                               const platform::Dictionary& launchOptions);
  // The same without a module provider.
  static std::shared_ptr<platform::RootView> initWithBundleURL(const std::string& bundleURL,
                                                               const std::string& moduleName,
                                                               const platform::Dictionary& initialProperties,
                                                               const platform::Dictionary& launchOptions);
};
