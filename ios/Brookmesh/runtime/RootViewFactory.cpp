/*
 * Makes a root view in two steps: first the bridge from the bundle address, the module provider
 * and the launch options, then the root view on that bridge with the module name and initial
 * properties. The form without a provider forwards to the full one, so both share one path.
 */
#include "RootViewFactory.h"

std::shared_ptr<platform::RootView> RootViewFactory::initWithBundleURL(const std::string& bundleURL,
                                                                       const std::string& moduleName,
                                                                       platform::Bridge::ModuleProvider moduleProvider,
                                                                       const platform::Dictionary& initialProperties,
                                                                       const platform::Dictionary& launchOptions) {
  // The provider is taken by value and moved into the bridge, and the bridge is then moved into
  // the root view; the factory keeps neither.
  auto bridge = platform::Bridge::create(bundleURL, std::move(moduleProvider), launchOptions);
  return std::make_shared<platform::RootView>(std::move(bridge), moduleName, initialProperties);
}

std::shared_ptr<platform::RootView> RootViewFactory::initWithBundleURL(const std::string& bundleURL,
                                                                       const std::string& moduleName,
                                                                       const platform::Dictionary& initialProperties,
                                                                       const platform::Dictionary& launchOptions) {
  // A null provider is forwarded, so this form differs from the full one only in having no
  // provider.
  return initWithBundleURL(bundleURL, moduleName, nullptr, initialProperties, launchOptions);
}
