/*
 * Shows one script application: it takes a fresh root tag and starts the application on its bridge
 * at once. setAppProperties starts it again with the new properties, and the destructor stops it
 * by the same tag.
 */
#include "RootView.h"

#include <atomic>

namespace platform {

RootView::RootView(std::shared_ptr<Bridge> bridge, std::string moduleName, Dictionary initialProperties)
    : bridge_(std::move(bridge)),
      moduleName_(std::move(moduleName)),
      rootTag_(nextRootTag()),
      appProperties_(std::move(initialProperties)) {
  // The initial properties are stored first, so that appProperties() answers with what was
  // started.
  bridge_->startApplication(rootTag_, moduleName_, appProperties_);
}

RootView::RootView(const std::string& bundleURL, std::string moduleName, Dictionary initialProperties,
                   Dictionary launchOptions)
    : RootView(Bridge::create(bundleURL, nullptr, std::move(launchOptions)), std::move(moduleName),
               std::move(initialProperties)) {}

RootView::~RootView() { bridge_->stopApplication(rootTag_); }

Dictionary RootView::appProperties() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return appProperties_;
}

void RootView::setAppProperties(Dictionary properties) {
  std::lock_guard<std::mutex> lock(mutex_);
  appProperties_ = std::move(properties);
  // The call stays under the lock, so two concurrent setters start the application in the same
  // order in which they stored their properties.
  bridge_->startApplication(rootTag_, moduleName_, appProperties_);
}

// Root tags count up from 1 in steps of 10, one per root view of the process.
int RootView::nextRootTag() {
  static std::atomic<int> next{1};
  // fetch_add answers the value from before the add, so the first view gets 1 and the second gets
  // 11.
  return next.fetch_add(10);
}

}  // namespace platform
