/*
 * Wraps each stack operation of the navigation controller so that it first hides or shows the app
 * window's tab bar, judged from the stack before the operation. It then runs the base operation
 * and returns its result unchanged. install replaces the stack navigator's controller factory, so
 * every navigator made after it is of this class. The tab bar is found each time by a depth-first
 * search below the application delegate's window.
 */
#include "TabBarHidingNavigationController.h"

#include "script/StackNavigator.h"
#include "uikit/UIApplication.h"
#include "uikit/UIApplicationDelegate.h"
#include "uikit/UIWindow.h"

using platform::UIViewController;

void TabBarHidingNavigationController::install() {
  // The factory is process-wide; navigators made before this call keep their controllers.
  platform::StackNavigator::setNavigationControllerFactory(
      [] { return std::make_shared<TabBarHidingNavigationController>(); });
}

// On an empty stack the push makes the first screen and leaves the bar alone; with one or more
// screens the new one lies beyond the first, so the bar hides.
void TabBarHidingNavigationController::pushViewController(const std::shared_ptr<UIViewController>& viewController,
                                                          bool animated) {
  // The first screen leaves the tab bar as it is.
  if (!viewControllers().empty()) hideTabBarIfExist(true);
  UINavigationController::pushViewController(viewController, animated);
}

// The bar shows when the stack holds 0, 1 or 2 screens before the pop: from 2 the pop lands on the
// first screen. From 3 it lands on the second, so the bar is left as it is.
std::shared_ptr<UIViewController> TabBarHidingNavigationController::popViewControllerAnimated(bool animated) {
  // Back to the first screen, or a pop with nothing above the root.
  if (viewControllers().size() < 3) hideTabBarIfExist(false);
  return UINavigationController::popViewControllerAnimated(animated);
}

TabBarHidingNavigationController::ViewControllers TabBarHidingNavigationController::popToViewController(
    const std::shared_ptr<UIViewController>& viewController, bool animated) {
  const ViewControllers& stack = viewControllers();
  // Only a target that is the root shows the bar; a null target, an empty stack or a target that
  // is not the root, even one missing from the stack, leaves the bar unchanged.
  if (viewController && !stack.empty() && stack.front() == viewController) hideTabBarIfExist(false);
  return UINavigationController::popToViewController(viewController, animated);
}

TabBarHidingNavigationController::ViewControllers TabBarHidingNavigationController::popToRootViewControllerAnimated(
    bool animated) {
  // Shows the bar unconditionally, even when the stack holds only the root or nothing.
  hideTabBarIfExist(false);
  return UINavigationController::popToRootViewControllerAnimated(animated);
}

void TabBarHidingNavigationController::hideTabBarIfExist(bool hide) {
  // The window the application delegate holds, whichever window is key.
  platform::UIApplicationDelegate* delegate = platform::UIApplication::sharedApplication().delegate();
  // With no delegate, or a delegate without a window, the search gets null and finds nothing, so
  // the operation goes on without touching any bar.
  std::shared_ptr<platform::UITabBar> tabBar = getTabBarView(delegate ? delegate->window() : nullptr);
  if (!tabBar) return;
  // The lambda holds its own reference to the tab bar, which keeps it alive until the animation
  // block runs.
  platform::UIView::animate(kTabBarAnimationDuration, [tabBar, hide] { tabBar->setHidden(hide); });
}

std::shared_ptr<platform::UITabBar> TabBarHidingNavigationController::getTabBarView(
    const std::shared_ptr<platform::UIView>& view) {
  if (!view) return nullptr;
  // Each subview is tested before its own subviews, so a bar deep in an earlier subview wins over
  // a later sibling that is itself a bar; dynamic_pointer_cast also matches subclasses of
  // UITabBar.
  for (const auto& subview : view->subviews()) {
    if (auto tabBar = std::dynamic_pointer_cast<platform::UITabBar>(subview)) return tabBar;
    if (auto tabBar = getTabBarView(subview)) return tabBar;
  }
  return nullptr;
}
