// RootView: the surface that shows a script application. It runs the entry
// that the bundle registered under its module name, with {rootTag,
// initialProps}, once the bundle is loaded and again after every reload. It
// holds its bridge. It is a plain object: the app shell puts it into a view
// controller's view.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "Bridge.h"
#include "foundation/Value.h"

namespace platform {

class RootView {
 public:
  RootView(std::shared_ptr<Bridge> bridge, std::string moduleName, Dictionary initialProperties);
  // Makes its own bridge, with no module provider.
  RootView(const std::string& bundleURL, std::string moduleName, Dictionary initialProperties,
           Dictionary launchOptions);
  ~RootView();
  RootView(const RootView&) = delete;
  RootView& operator=(const RootView&) = delete;

  const std::shared_ptr<Bridge>& bridge() const { return bridge_; }
  const std::string& moduleName() const { return moduleName_; }
  int rootTag() const { return rootTag_; }
  Dictionary appProperties() const;
  // Runs the application again with the new properties.
  void setAppProperties(Dictionary properties);

 private:
  static int nextRootTag();

  const std::shared_ptr<Bridge> bridge_;
  const std::string moduleName_;
  const int rootTag_;
  mutable std::mutex mutex_;
  Dictionary appProperties_;
};

}  // namespace platform
