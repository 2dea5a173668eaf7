/*
 * Ties a window's visibility to its root controller's appearance and routes taps through the view
 * tree. setRootViewController swaps the root view in at the bottom of the window's subviews and
 * runs appearance transitions only while the window shows. setHidden brackets the view's own
 * hidden flag with begin and end transitions, and a window that hides gives up key status.
 */
#include "UIWindow.h"

#include "UIApplication.h"
#include "UIViewController.h"

namespace platform {

// Starts hidden through the base setter, which makes no appearance calls and leaves the key window
// alone.
UIWindow::UIWindow(const CGRect& frame) : UIView(frame) { UIView::setHidden(true); }

UIWindow::~UIWindow() = default;

void UIWindow::setRootViewController(std::shared_ptr<UIViewController> controller) {
  if (controller == root_) return;
  std::shared_ptr<UIViewController> old = root_;
  bool showing = !isHidden();
  if (old) {
    if (showing) old->beginAppearanceTransition(false, false);
    // The old view is removed only while it is still this window's subview, so a view moved
    // elsewhere stays there.
    if (old->isViewLoaded() && old->view()->superview() == this) old->view()->removeFromSuperview();
    if (showing) old->endAppearanceTransition();
  }
  root_ = std::move(controller);
  if (!root_) return;
  const std::shared_ptr<UIView>& view = root_->view();
  view->setFrame(bounds());
  // Index 0 puts the root view beneath any other subviews of the window.
  insertSubview(view, 0);
  if (showing) {
    root_->beginAppearanceTransition(true, false);
    root_->endAppearanceTransition();
  }
}

void UIWindow::makeKeyAndVisible() {
  makeKeyWindow();
  setHidden(false);
}

void UIWindow::makeKeyWindow() {
  UIApplication::sharedApplication().setKeyWindow(std::static_pointer_cast<UIWindow>(shared_from_this()));
}

bool UIWindow::isKeyWindow() const { return UIApplication::sharedApplication().keyWindow().get() == this; }

void UIWindow::setHidden(bool hidden) {
  // No change of state means no appearance calls.
  if (hidden == isHidden()) return;
  // Keeps the controller alive through its callbacks.
  std::shared_ptr<UIViewController> root = root_;
  // The begin runs before the flag changes and the end after it.
  if (root) root->beginAppearanceTransition(!hidden, false);
  UIView::setHidden(hidden);
  if (root) root->endAppearanceTransition();
  // A window that hides stops being the key window.
  if (hidden && isKeyWindow()) UIApplication::sharedApplication().setKeyWindow(nullptr);
}

bool UIWindow::sendTap(const CGPoint& point) {
  // Keeps the tree alive: an action may tear it down.
  std::shared_ptr<UIView> self = shared_from_this();
  UIView* hit = hitTest(point);
  if (hit == nullptr) return false;
  // Keeps the hit view alive too, in case an action removes it from its superview.
  std::shared_ptr<UIView> touched = hit->shared_from_this();
  // Walks from the deepest view up through its superviews, converting the point into each one's
  // coordinates, until one handles it.
  for (UIView* view = hit; view != nullptr; view = view->superview()) {
    if (view->handleTap(view->convertPointFromView(point, this), hit)) return true;
  }
  return false;
}

}  // namespace platform
