// StackNavigator: the script layer's stack navigator (module name
// "StackNavigator"). It shows the script's screens in a navigation
// controller that it makes through a factory the app may replace, so that
// the app can extend the controller. Each screen is a view controller titled
// with the screen's name. The navigator pushes one screen at a time, the
// first without animation, and goes back with an animated pop to the screen
// at the given index. The stack holds at most kDepthLimit screens: a push
// beyond is refused, with one line for each stretch of refusals.
//
// The exported methods hand their work to the main queue and return; the
// main-thread methods below do that work and serve native callers. Where the
// navigation controller's view goes on screen is the app shell's choice.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "BridgeModule.h"
#include "uikit/UINavigationController.h"

namespace platform {

class StackNavigator : public BridgeModule, public std::enable_shared_from_this<StackNavigator> {
 public:
  using NavigationControllerFactory = std::function<std::shared_ptr<UINavigationController>()>;

  StackNavigator();
  ~StackNavigator() override;

  static constexpr size_t kDepthLimit = 64;

  std::string moduleName() const override { return "StackNavigator"; }

  // The factory of every navigator's navigation controller from now on; null
  // brings back the plain UINavigationController. Safe from any thread.
  static void setNavigationControllerFactory(NavigationControllerFactory factory);
  // A navigation controller from the current factory (a plain one when the
  // factory gives none).
  static std::shared_ptr<UINavigationController> makeNavigationController();

  // Main thread. The navigation controller, made on first use.
  const std::shared_ptr<UINavigationController>& navigationController();
  void pushScreen(const std::string& screenName);
  // Goes back to the screen at `index` (0 is the first); an index that is
  // not below the top screen's is logged and ignored.
  void popToScreen(long index);

  // Exported.
  void push(const std::string& screenName);
  void popToIndex(long index);

 private:
  // Runs `work` on the main queue while this navigator lives.
  void onMainThread(std::function<void(StackNavigator&)> work);

  std::shared_ptr<UINavigationController> navigationController_;
  // A push was refused and no push has been taken since: later refusals
  // make no line.
  bool refusing_ = false;
};

}  // namespace platform
