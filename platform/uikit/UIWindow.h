// UIWindow: the top of a view tree on screen. Its root view controller's
// view fills it; showing the window makes that controller appear, hiding it
// makes it disappear. A window starts hidden.
#pragma once

#include <memory>

#include "UIView.h"

namespace platform {

class UIViewController;

class UIWindow : public UIView {
 public:
  explicit UIWindow(const CGRect& frame = CGRectZero);
  ~UIWindow() override;

  const std::shared_ptr<UIViewController>& rootViewController() const { return root_; }
  // Puts the controller's view in the window, filling it; when the window
  // shows, the old root disappears and the new one appears.
  void setRootViewController(std::shared_ptr<UIViewController> controller);

  // Shows the window and makes it the application's key window.
  void makeKeyAndVisible();
  void makeKeyWindow();
  bool isKeyWindow() const;
  void setHidden(bool hidden) override;

  // Delivers a tap at `point` (window coordinates) to the view under it: the
  // first of that view and its superviews that handles taps (a tap
  // recognizer, an enabled control) takes it. Returns whether one did.
  bool sendTap(const CGPoint& point);

 private:
  std::shared_ptr<UIViewController> root_;
};

}  // namespace platform
