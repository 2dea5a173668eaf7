/*
 * Keeps a stack of child view controllers and shows only the top one's view, filling this
 * controller's view. Every push and pop changes the stack first, through append or popAbove, and
 * then calls showTopView. Before this controller's view is loaded, only the stack changes, and
 * viewDidLoad shows the top controller later. Popped controllers lose their view's superview and
 * their parent, and are returned to the caller.
 */
#include "UINavigationController.h"

#include <algorithm>

#include "foundation/Log.h"

namespace platform {

UINavigationController::UINavigationController(const std::shared_ptr<UIViewController>& rootViewController) {
  if (rootViewController) append(rootViewController);
}

std::shared_ptr<UIViewController> UINavigationController::topViewController() const {
  return stack_.empty() ? nullptr : stack_.back();
}

void UINavigationController::pushViewController(const std::shared_ptr<UIViewController>& viewController, bool) {
  // Pushing this controller onto its own stack is refused.
  if (!viewController || viewController.get() == this) {
    Log::write("Navigation controller: refused to push a null view controller or itself");
    return;
  }
  // This also catches a controller already in this stack, since its parent is this navigation
  // controller.
  if (dynamic_cast<UINavigationController*>(viewController->parentViewController()) != nullptr) {
    Log::write("Navigation controller: refused to push a view controller that is already in a navigation stack");
    return;
  }
  append(viewController);
  showTopView();
}

std::shared_ptr<UIViewController> UINavigationController::popViewControllerAnimated(bool) {
  // The root always stays in the stack.
  if (stack_.size() < 2) return nullptr;
  // For a stack of 4, popAbove(2) keeps indices 0 to 2 and returns the last controller.
  ViewControllers popped = popAbove(stack_.size() - 2);
  showTopView();
  return popped.front();
}

UINavigationController::ViewControllers UINavigationController::popToViewController(
    const std::shared_ptr<UIViewController>& viewController, bool) {
  auto found = std::find(stack_.begin(), stack_.end(), viewController);
  if (found == stack_.end()) {
    Log::write("Navigation controller: cannot pop to a view controller that is not in the stack");
    return {};
  }
  // For a stack of 4 with the target at index 1, the controllers at 2 and 3 are returned.
  ViewControllers popped = popAbove(static_cast<size_t>(found - stack_.begin()));
  showTopView();
  return popped;
}

UINavigationController::ViewControllers UINavigationController::popToRootViewControllerAnimated(bool) {
  if (stack_.empty()) return {};
  ViewControllers popped = popAbove(0);
  showTopView();
  return popped;
}

void UINavigationController::viewDidLoad() { showTopView(); }

void UINavigationController::append(const std::shared_ptr<UIViewController>& viewController) {
  addChildViewController(viewController);
  stack_.push_back(viewController);
}

UINavigationController::ViewControllers UINavigationController::popAbove(size_t index) {
  // Copied before the resize, so the shared pointers keep the popped controllers alive until the
  // caller has them.
  ViewControllers popped(stack_.begin() + static_cast<std::ptrdiff_t>(index) + 1, stack_.end());
  stack_.resize(index + 1);
  for (const auto& controller : popped) {
    // Only loaded views are detached; an unloaded view has nothing to remove.
    if (controller->isViewLoaded()) controller->view()->removeFromSuperview();
    controller->removeFromParentViewController();
  }
  return popped;
}

void UINavigationController::showTopView() {
  // A view not yet loaded shows the top controller when it loads.
  if (!isViewLoaded()) return;
  const std::shared_ptr<UIView>& container = view();
  for (const auto& controller : stack_) {
    // Every other loaded stack view is removed, wherever it is attached.
    if (controller != stack_.back() && controller->isViewLoaded()) controller->view()->removeFromSuperview();
  }
  if (stack_.empty()) return;
  const std::shared_ptr<UIView>& top = stack_.back()->view();
  // The frame is reset on every call, so the top view follows this controller's current bounds.
  top->setFrame(container->bounds());
  // Added only when the view is not already in the container, so a repeated call does not re-add
  // it.
  if (top->superview() != container.get()) container->addSubview(top);
}

}  // namespace platform
