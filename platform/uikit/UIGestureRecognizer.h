// UIGestureRecognizer: a recognizer attached to a view that sends its actions
// when its gesture is recognised. Targets are held weakly: an action whose
// target is gone is skipped.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "CGGeometry.h"

namespace platform {

class UIView;

class UIGestureRecognizer {
 public:
  using Action = std::function<void(UIGestureRecognizer& sender)>;

  UIGestureRecognizer() = default;
  explicit UIGestureRecognizer(Action action);
  virtual ~UIGestureRecognizer() = default;

  void addTarget(Action action);
  // Sends `selector` to `target` while the target lives.
  template <class T>
  void addTarget(const std::shared_ptr<T>& target, void (T::*selector)(UIGestureRecognizer&)) {
    std::weak_ptr<T> weak = target;
    addTarget([weak, selector](UIGestureRecognizer& sender) {
      if (auto strong = weak.lock()) ((*strong).*selector)(sender);
    });
  }
  template <class T>
  void addTarget(const std::shared_ptr<T>& target, void (T::*selector)()) {
    std::weak_ptr<T> weak = target;
    addTarget([weak, selector](UIGestureRecognizer&) {
      if (auto strong = weak.lock()) ((*strong).*selector)();
    });
  }

  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  // The view the recognizer is attached to, or nullptr.
  UIView* view() const { return view_; }
  // Where the gesture happened, in `view`'s coordinates.
  CGPoint locationInView(const UIView* view) const;

  // Asked before the recognizer takes a touch on `touchedView` (the deepest
  // view hit); answering false lets the touch pass on. Empty: always take it.
  std::function<bool(UIGestureRecognizer&, UIView* touchedView)> shouldReceiveTouch;

  // Whether this recognizer handles a single tap.
  virtual bool recognizesTap() const { return false; }
  // Sends the actions for a gesture at `point` in the attached view's
  // coordinates (used by the view's touch handling).
  void recognize(const CGPoint& point);

 private:
  friend class UIView;
  std::vector<Action> actions_;
  bool enabled_ = true;
  UIView* view_ = nullptr;
  CGPoint location_;
};

}  // namespace platform
