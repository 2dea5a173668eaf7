/*
 * Exposes push and popToIndex to scripts as pushes and pops on a navigation controller that is
 * made on first use from a process-wide, replaceable factory. Each exported method copies its
 * argument and posts the work to the main run loop through a weak pointer, so work queued for a
 * navigator that is gone is dropped. A push at the depth limit is refused, and refusing_ keeps
 * that to one log line until a push is taken.
 */
#include "StackNavigator.h"

#include <mutex>
#include <utility>

#include "foundation/Log.h"
#include "foundation/RunLoop.h"

namespace platform {

namespace {

std::mutex factoryMutex;

StackNavigator::NavigationControllerFactory& currentFactory() {
  static auto* factory = new StackNavigator::NavigationControllerFactory();  // never destroyed: read at exit
  return *factory;
}

}  // namespace

StackNavigator::StackNavigator() {
  exportMethod("push:(NSString *)screenName", &StackNavigator::push);
  exportMethod("popToIndex:(NSInteger)index", &StackNavigator::popToIndex);
}

StackNavigator::~StackNavigator() {
  // View controllers belong to the main thread; a bridge may end elsewhere.
  if (navigationController_ && !RunLoop::isMainThread()) {
    // The closure takes this navigator's reference to the controller, so that reference is let go
    // on the main queue rather than on this thread.
    RunLoop::main().perform([controller = std::move(navigationController_)] {});
  }
}

void StackNavigator::setNavigationControllerFactory(NavigationControllerFactory factory) {
  std::lock_guard<std::mutex> lock(factoryMutex);
  currentFactory() = std::move(factory);
}

std::shared_ptr<UINavigationController> StackNavigator::makeNavigationController() {
  // The factory is copied under the lock and called after the lock is released, so a factory that
  // itself calls setNavigationControllerFactory does not lock the mutex twice.
  NavigationControllerFactory factory;
  {
    std::lock_guard<std::mutex> lock(factoryMutex);
    factory = currentFactory();
  }
  std::shared_ptr<UINavigationController> controller = factory ? factory() : nullptr;
  return controller ? controller : std::make_shared<UINavigationController>();
}

const std::shared_ptr<UINavigationController>& StackNavigator::navigationController() {
  if (!navigationController_) navigationController_ = makeNavigationController();
  return navigationController_;
}

void StackNavigator::pushScreen(const std::string& screenName) {
  const auto& navigation = navigationController();
  // With kDepthLimit 64, a stack of 64 screens refuses the 65th push, and only the first refusal
  // of a run logs.
  if (navigation->viewControllers().size() >= kDepthLimit) {
    if (!refusing_) {
      Log::format("StackNavigator: push of \"%s\" refused: the stack holds %zu screens, the most it may; "
                  "later pushes are refused without a line until one is taken",
                  screenName.c_str(), kDepthLimit);
    }
    refusing_ = true;
    return;
  }
  refusing_ = false;
  auto screen = std::make_shared<UIViewController>();
  screen->setTitle(screenName);
  // Only the first screen of an empty stack goes in without animation.
  bool animated = !navigation->viewControllers().empty();
  navigation->pushViewController(screen, animated);
}

void StackNavigator::popToScreen(long index) {
  const auto& navigation = navigationController();
  const auto& screens = navigation->viewControllers();
  // The index must name a screen below the top. With 3 screens only 0 and 1 pop, because 2 is
  // already on top; on an empty stack every index is logged.
  if (index < 0 || static_cast<size_t>(index) + 1 >= screens.size()) {
    Log::format("StackNavigator: no screen to go back to at index %ld of %zu", index, screens.size());
    return;
  }
  navigation->popToViewController(screens[static_cast<size_t>(index)], true);
}

void StackNavigator::push(const std::string& screenName) {
  onMainThread([screenName](StackNavigator& navigator) { navigator.pushScreen(screenName); });
}

void StackNavigator::popToIndex(long index) {
  onMainThread([index](StackNavigator& navigator) { navigator.popToScreen(index); });
}

void StackNavigator::onMainThread(std::function<void(StackNavigator&)> work) {
  // weak_from_this is empty when the navigator is not owned by a shared_ptr, and then no work
  // runs.
  RunLoop::main().perform([weak = weak_from_this(), work = std::move(work)] {
    if (auto navigator = weak.lock()) work(*navigator);
  });
}

}  // namespace platform
