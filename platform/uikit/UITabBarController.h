// UITabBarController: shows one of its view controllers at a time, the
// selected one, above a tab bar along the bottom of its view. The tab
// controllers are its children; selecting a tab swaps the views at once.
#pragma once

#include <memory>
#include <vector>

#include "UITabBar.h"
#include "UIViewController.h"

namespace platform {

class UITabBarController : public UIViewController {
 public:
  using ViewControllers = std::vector<std::shared_ptr<UIViewController>>;

  UITabBarController();

  const std::shared_ptr<UITabBar>& tabBar() const { return tabBar_; }

  const ViewControllers& viewControllers() const { return tabs_; }
  // Replaces the tabs and selects the first.
  void setViewControllers(ViewControllers viewControllers);

  size_t selectedIndex() const { return selectedIndex_; }
  // An index past the last tab is ignored.
  void setSelectedIndex(size_t index);
  std::shared_ptr<UIViewController> selectedViewController() const;

  void viewDidLoad() override;

 private:
  // Lays the tab bar along the bottom and the selected view above it.
  void showSelectedView();

  std::shared_ptr<UITabBar> tabBar_;
  ViewControllers tabs_;
  size_t selectedIndex_ = 0;
};

}  // namespace platform
