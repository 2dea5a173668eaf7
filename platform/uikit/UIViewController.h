// UIViewController: manages one view tree. The view is made on first use
// (loadView, then viewDidLoad once); the appearance callbacks run when the
// view comes on screen or leaves it: in a window, through presentation, or
// through begin/endAppearanceTransition. A controller may present another
// over itself. Controllers are held by std::shared_ptr. Transitions here are
// immediate: the callbacks and the completion run before the call returns.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "NSExtensionContext.h"
#include "UIView.h"

namespace platform {

enum UIModalPresentationStyle {
  UIModalPresentationFullScreen = 0,      // the presenter's view leaves the screen
  UIModalPresentationOverFullScreen = 5,  // the presenter's view stays under it
};

class UIViewController : public std::enable_shared_from_this<UIViewController> {
 public:
  UIViewController() = default;
  // A controller whose view is the interface `nibName` (see InterfaceLoader).
  explicit UIViewController(std::string nibName) : nibName_(std::move(nibName)) {}
  virtual ~UIViewController();
  UIViewController(const UIViewController&) = delete;
  UIViewController& operator=(const UIViewController&) = delete;

  // The view, loaded on first use: loadView makes it, then viewDidLoad runs
  // (once, also for a view that was given with setView before first use).
  const std::shared_ptr<UIView>& view();
  void setView(std::shared_ptr<UIView> view);
  bool isViewLoaded() const { return view_ != nullptr; }
  void loadViewIfNeeded() { view(); }
  const std::string& nibName() const { return nibName_; }

  // Makes the view: the interface named nibName when there is one, else a
  // plain view of the screen's size.
  virtual void loadView();
  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool) {}
  virtual void viewDidAppear(bool) {}
  virtual void viewWillDisappear(bool) {}
  virtual void viewDidDisappear(bool) {}
  virtual void didReceiveMemoryWarning() {}
  // Interface files: called once every object of the interface is made and
  // connected.
  virtual void awakeFromNib() {}

  const std::string& title() const { return title_; }
  void setTitle(const std::string& title) { title_ = title; }

  // Appearance. begin(true) runs viewWillAppear, end then viewDidAppear (and
  // likewise for disappearing); a call that would not change the state is
  // ignored. Child controllers get the same calls.
  void beginAppearanceTransition(bool isAppearing, bool animated);
  void endAppearanceTransition();
  bool isAppeared() const { return appearance_ == Appearance::Appeared; }

  // Presentation over this controller. The presented view fills the window of
  // this controller's view (else the key window). A controller that already
  // presents one, or one already presented elsewhere, is refused with a log
  // line and no completion.
  void presentViewController(const std::shared_ptr<UIViewController>& controller, bool animated,
                             std::function<void()> completion = nullptr);
  // Dismisses the controller this one presents, or else this one from its
  // presenter.
  void dismissViewControllerAnimated(bool animated, std::function<void()> completion = nullptr);
  const std::shared_ptr<UIViewController>& presentedViewController() const { return presented_; }
  UIViewController* presentingViewController() const { return presenting_; }
  UIModalPresentationStyle modalPresentationStyle() const { return presentationStyle_; }
  void setModalPresentationStyle(UIModalPresentationStyle style) { presentationStyle_ = style; }

  // The context of the app extension this controller runs in (set by the
  // extension's host), or nullptr in an app.
  const std::shared_ptr<NSExtensionContext>& extensionContext() const { return extensionContext_; }
  void setExtensionContext(std::shared_ptr<NSExtensionContext> context) { extensionContext_ = std::move(context); }

  // Containment, for controllers that show others' views (navigation, tabs).
  const std::vector<std::shared_ptr<UIViewController>>& childViewControllers() const { return children_; }
  UIViewController* parentViewController() const { return parent_; }
  void addChildViewController(const std::shared_ptr<UIViewController>& child);
  void removeFromParentViewController();
  virtual void willMoveToParentViewController(UIViewController*) {}
  virtual void didMoveToParentViewController(UIViewController*) {}

 private:
  enum class Appearance { Disappeared, Appearing, Appeared, Disappearing };

  std::string nibName_;
  std::shared_ptr<UIView> view_;
  bool didLoad_ = false;
  bool loading_ = false;
  std::string title_;
  Appearance appearance_ = Appearance::Disappeared;
  bool transitionAnimated_ = false;
  std::shared_ptr<UIViewController> presented_;
  UIViewController* presenting_ = nullptr;
  UIModalPresentationStyle presentationStyle_ = UIModalPresentationFullScreen;
  bool presenterWasHidden_ = false;
  std::vector<std::shared_ptr<UIViewController>> children_;
  UIViewController* parent_ = nullptr;
  std::shared_ptr<NSExtensionContext> extensionContext_;
};

}  // namespace platform
