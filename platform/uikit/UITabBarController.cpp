/*
 * Holds child view controllers as tabs and a tab bar, and shows only the selected tab's view above
 * the bar. Replacing the tabs or changing the selection calls showSelectedView, which does nothing
 * until this controller's view is loaded. viewDidLoad then lays out both the bar and the selected
 * view.
 */
#include "UITabBarController.h"

namespace platform {

UITabBarController::UITabBarController() : tabBar_(std::make_shared<UITabBar>()) {}

void UITabBarController::setViewControllers(ViewControllers viewControllers) {
  // Old tabs lose their view's superview and their parent before the new ones are added.
  for (const auto& tab : tabs_) {
    if (tab->isViewLoaded()) tab->view()->removeFromSuperview();
    tab->removeFromParentViewController();
  }
  tabs_.clear();
  for (auto& tab : viewControllers) {
    // Null entries are skipped, so indices count only the tabs that are kept.
    if (!tab) continue;
    addChildViewController(tab);
    tabs_.push_back(std::move(tab));
  }
  // Reset even when the new list is empty; selectedViewController then returns null.
  selectedIndex_ = 0;
  showSelectedView();
}

void UITabBarController::setSelectedIndex(size_t index) {
  if (index >= tabs_.size()) return;
  selectedIndex_ = index;
  showSelectedView();
}

std::shared_ptr<UIViewController> UITabBarController::selectedViewController() const {
  return selectedIndex_ < tabs_.size() ? tabs_[selectedIndex_] : nullptr;
}

void UITabBarController::viewDidLoad() { showSelectedView(); }

void UITabBarController::showSelectedView() {
  // A view not yet loaded shows the selected tab when it loads.
  if (!isViewLoaded()) return;
  const std::shared_ptr<UIView>& container = view();
  CGRect bounds = container->bounds();
  // With 375 x 667 bounds, the bar sits at (0, 618, 375, 49) and the tab gets (0, 0, 375, 618).
  double barTop = bounds.size.height - UITabBar::kHeight;
  tabBar_->setFrame(CGRectMake(0, barTop, bounds.size.width, UITabBar::kHeight));
  if (tabBar_->superview() != container.get()) container->addSubview(tabBar_);

  std::shared_ptr<UIViewController> selected = selectedViewController();
  for (const auto& tab : tabs_) {
    // Other tabs' loaded views are removed, so only the selected view stays above the bar.
    if (tab != selected && tab->isViewLoaded()) tab->view()->removeFromSuperview();
  }
  if (!selected) return;
  const std::shared_ptr<UIView>& shown = selected->view();
  shown->setFrame(CGRectMake(0, 0, bounds.size.width, barTop));
  // Below the tab bar, so that the bar stays in front.
  if (shown->superview() != container.get()) container->insertSubview(shown, 0);
}

}  // namespace platform
