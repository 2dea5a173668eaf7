// TabBarHidingNavigationController: the app's navigation controller for the
// script layer's stack navigator. The app's tab bar, the first UITabBar in
// the app window (the application delegate's window), hides while the navigator shows a screen beyond its first
// and shows again when it comes back to the first. Each of the four stack
// operations first sets the tab bar from the stack as it stands, then does
// the operation of UINavigationController and returns its result.
//
// The tab bar is looked up afresh every time and never remembered: one tab
// bar serves every navigator in the window. Main thread only.
#pragma once

#include <memory>

#include "uikit/UINavigationController.h"
#include "uikit/UITabBar.h"

class TabBarHidingNavigationController : public platform::UINavigationController {
 public:
  static constexpr double kTabBarAnimationDuration = 0.3;

  // Makes every stack navigator use this class from now on.
  static void install();

  void pushViewController(const std::shared_ptr<platform::UIViewController>& viewController, bool animated) override;
  std::shared_ptr<platform::UIViewController> popViewControllerAnimated(bool animated) override;
  ViewControllers popToViewController(const std::shared_ptr<platform::UIViewController>& viewController,
                                      bool animated) override;
  ViewControllers popToRootViewControllerAnimated(bool animated) override;

  // Hides (true) or shows (false) the delegate's window's first tab bar inside a
  // view animation; does nothing when the window has none.
  void hideTabBarIfExist(bool hide);
  // The first tab bar below `view` (depth first, subviews back to front; the
  // view itself is not tested), or null; null for a null view.
  static std::shared_ptr<platform::UITabBar> getTabBarView(const std::shared_ptr<platform::UIView>& view);
};
