// UINavigationController: shows a stack of view controllers, the top one's
// view filling its own. The stack controllers are its children. Pushes and
// pops are immediate, animated or not, like every transition here. The four
// stack operations are virtual so that a subclass can add a step before
// them; every change of the stack goes through one of them.
#pragma once

#include <memory>
#include <vector>

#include "UIViewController.h"

namespace platform {

class UINavigationController : public UIViewController {
 public:
  using ViewControllers = std::vector<std::shared_ptr<UIViewController>>;

  UINavigationController() = default;
  explicit UINavigationController(const std::shared_ptr<UIViewController>& rootViewController);

  const ViewControllers& viewControllers() const { return stack_; }
  // The last controller of the stack, or null when it is empty.
  std::shared_ptr<UIViewController> topViewController() const;

  // Adds `viewController` on top. A null controller, or one already in this
  // or another navigation stack, is refused with a log line.
  virtual void pushViewController(const std::shared_ptr<UIViewController>& viewController, bool animated);
  // Removes the top controller and returns it; with only the root (or
  // nothing) in the stack, removes nothing and returns null.
  virtual std::shared_ptr<UIViewController> popViewControllerAnimated(bool animated);
  // Removes every controller above `viewController` and returns them, lowest
  // first. A controller not in the stack removes nothing (logged).
  virtual ViewControllers popToViewController(const std::shared_ptr<UIViewController>& viewController,
                                              bool animated);
  // Removes every controller above the root and returns them, lowest first.
  virtual ViewControllers popToRootViewControllerAnimated(bool animated);

  void viewDidLoad() override;

 private:
  void append(const std::shared_ptr<UIViewController>& viewController);
  ViewControllers popAbove(size_t index);
  // Puts the top controller's view into this controller's view, alone.
  void showTopView();

  ViewControllers stack_;
};

}  // namespace platform
