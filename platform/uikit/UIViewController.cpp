/*
 * Implements a controller's lazy view loading, its appearance state machine, modal presentation
 * over itself and parent/child containment. view() drives loadView and then viewDidLoad.
 * Presentation and dismissal place or remove the presented view in a window and run
 * begin/endAppearanceTransition on both controllers in a fixed order, all before the call returns.
 * Appearance calls cascade to child controllers. presenting_ and parent_ are raw back pointers
 * that the destructor clears on the other side.
 */
#include "UIViewController.h"

#include <algorithm>

#include "InterfaceLoader.h"
#include "UIApplication.h"
#include "UIScreen.h"
#include "UIWindow.h"
#include "foundation/Log.h"

namespace platform {

// Clears the back pointers held by the presented controller and by each child, so none of them
// points at this destroyed controller.
UIViewController::~UIViewController() {
  if (presented_) presented_->presenting_ = nullptr;
  for (const auto& child : children_) child->parent_ = nullptr;
}

const std::shared_ptr<UIView>& UIViewController::view() {
  // loading_ keeps a loadView that itself calls view() from recursing; that inner call returns the
  // still empty view_ and skips viewDidLoad because view_ is null.
  if (!view_ && !loading_) {
    loading_ = true;
    loadView();
    loading_ = false;
    // An override of loadView that sets no view still ends up with a plain screen-sized view.
    if (!view_) view_ = std::make_shared<UIView>(UIScreen::mainScreen().bounds());
  }
  // Kept apart from the load step so that a view given with setView before first use also gets
  // viewDidLoad, once.
  if (view_ && !didLoad_) {
    didLoad_ = true;
    viewDidLoad();
  }
  return view_;
}

void UIViewController::setView(std::shared_ptr<UIView> view) { view_ = std::move(view); }

void UIViewController::loadView() {
  if (!nibName_.empty()) {
    // The interface's builder sets this controller's view.
    if (InterfaceLoader::load(nibName_, shared_from_this())) return;
  }
  // Reached when there is no nib name or the interface fails to load.
  setView(std::make_shared<UIView>(UIScreen::mainScreen().bounds()));
}

void UIViewController::beginAppearanceTransition(bool isAppearing, bool animated) {
  Appearance target = isAppearing ? Appearance::Appearing : Appearance::Disappearing;
  // A begin in the direction already under way or reached (appearing while Appearing or Appeared,
  // for example) does nothing and does not reach the children.
  bool already = isAppearing ? (appearance_ == Appearance::Appearing || appearance_ == Appearance::Appeared)
                             : (appearance_ == Appearance::Disappearing || appearance_ == Appearance::Disappeared);
  if (already) return;
  appearance_ = target;
  transitionAnimated_ = animated;
  if (isAppearing) {
    // Makes sure viewDidLoad has run before viewWillAppear.
    loadViewIfNeeded();
    viewWillAppear(animated);
  } else {
    viewWillDisappear(animated);
  }
  // Iterates over a copy because a callback may add or remove children during the loop.
  std::vector<std::shared_ptr<UIViewController>> children = children_;
  for (const auto& child : children) child->beginAppearanceTransition(isAppearing, animated);
}

void UIViewController::endAppearanceTransition() {
  // Only a pending transition completes; in Appeared or Disappeared the call returns without
  // cascading. The animated flag from the matching begin is passed on.
  if (appearance_ == Appearance::Appearing) {
    appearance_ = Appearance::Appeared;
    viewDidAppear(transitionAnimated_);
  } else if (appearance_ == Appearance::Disappearing) {
    appearance_ = Appearance::Disappeared;
    viewDidDisappear(transitionAnimated_);
  } else {
    return;
  }
  std::vector<std::shared_ptr<UIViewController>> children = children_;
  for (const auto& child : children) child->endAppearanceTransition();
}

void UIViewController::presentViewController(const std::shared_ptr<UIViewController>& controller, bool animated,
                                             std::function<void()> completion) {
  if (!controller || controller.get() == this) return;
  // A presenter shows one controller at a time, and a controller has at most one presenter.
  if (presented_ || controller->presenting_ != nullptr) {
    Log::write("Warning: attempt to present a view controller while a presentation is in progress");
    return;
  }
  presented_ = controller;
  controller->presenting_ = this;

  std::shared_ptr<UIWindow> keyWindow = UIApplication::sharedApplication().keyWindow();
  // Prefers the window already showing this controller's view; isViewLoaded is checked first so
  // this controller's view is not loaded just to find a window.
  UIWindow* window = isViewLoaded() && view_->window() ? view_->window() : keyWindow.get();
  // The presented view is loaded even when there is no window; it then stays out of any view tree.
  const std::shared_ptr<UIView>& shown = controller->view();
  if (window != nullptr) {
    shown->setFrame(window->bounds());
    window->addSubview(shown);
  }
  // Only full screen presentation makes the presenter disappear; over full screen leaves it
  // appeared underneath.
  bool coversPresenter = controller->modalPresentationStyle() == UIModalPresentationFullScreen;
  // Order: presenter will disappear, presented will appear, presenter view hidden, presenter did
  // disappear, presented did appear, then completion.
  if (coversPresenter) beginAppearanceTransition(false, animated);
  controller->beginAppearanceTransition(true, animated);
  if (coversPresenter && isViewLoaded()) {
    // Remembers the hidden flag so dismissal restores it rather than forcing the view visible.
    presenterWasHidden_ = view_->isHidden();
    view_->setHidden(true);
  }
  if (coversPresenter) endAppearanceTransition();
  controller->endAppearanceTransition();
  if (completion) completion();
}

void UIViewController::dismissViewControllerAnimated(bool animated, std::function<void()> completion) {
  if (!presented_) {
    // Called on a presented controller, forwards to its presenter, which dismisses it.
    if (presenting_ != nullptr) presenting_->dismissViewControllerAnimated(animated, std::move(completion));
    return;
  }
  // Keeps both alive: the presented controller may hold the last reference
  // to its presenter's owner and the other way round.
  std::shared_ptr<UIViewController> self = shared_from_this();
  std::shared_ptr<UIViewController> controller = presented_;
  // Dismisses a chain from the top down: whatever the presented controller itself presents goes
  // first, without a completion.
  if (controller->presented_) controller->dismissViewControllerAnimated(animated, nullptr);

  bool coversPresenter = controller->modalPresentationStyle() == UIModalPresentationFullScreen;
  // Mirrors presentation: presented will disappear, presenter unhidden and will appear, presented
  // view removed, presented did disappear, presenter did appear.
  controller->beginAppearanceTransition(false, animated);
  if (coversPresenter) {
    if (isViewLoaded()) view_->setHidden(presenterWasHidden_);
    beginAppearanceTransition(true, animated);
  }
  if (controller->isViewLoaded()) controller->view_->removeFromSuperview();
  controller->endAppearanceTransition();
  if (coversPresenter) endAppearanceTransition();
  // The links are cleared only after the callbacks, so the callbacks still see them.
  presented_.reset();
  controller->presenting_ = nullptr;
  if (completion) completion();
}

void UIViewController::addChildViewController(const std::shared_ptr<UIViewController>& child) {
  // Adding a controller to itself or adding a child twice is ignored; a child of another parent is
  // moved here.
  if (!child || child.get() == this || child->parent_ == this) return;
  if (child->parent_ != nullptr) child->removeFromParentViewController();
  // willMoveToParentViewController runs before the child is listed and linked.
  child->willMoveToParentViewController(this);
  children_.push_back(child);
  child->parent_ = this;
}

void UIViewController::removeFromParentViewController() {
  UIViewController* parent = parent_;
  if (parent == nullptr) return;
  // Holds a reference because erasing from the parent's list may drop the last one to this
  // controller.
  std::shared_ptr<UIViewController> self = shared_from_this();
  std::erase_if(parent->children_, [this](const auto& c) { return c.get() == this; });
  parent_ = nullptr;
  // didMoveToParentViewController(nullptr) runs after the child is off the parent's list and
  // unlinked.
  didMoveToParentViewController(nullptr);
}

}  // namespace platform
