// UIControl: a view that sends actions to its targets for control events
// (a tap that ends inside it is UIControlEventTouchUpInside). Targets are
// held weakly: an action whose target is gone is skipped.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "UIView.h"

namespace platform {

using UIControlEvents = unsigned long;
inline constexpr UIControlEvents UIControlEventTouchDown = 1UL << 0;
inline constexpr UIControlEvents UIControlEventTouchUpInside = 1UL << 6;
inline constexpr UIControlEvents UIControlEventValueChanged = 1UL << 12;
inline constexpr UIControlEvents UIControlEventAllEvents = 0xFFFFFFFFUL;

class UIControl : public UIView {
 public:
  using Action = std::function<void(UIControl& sender)>;

  using UIView::UIView;

  void addTarget(Action action, UIControlEvents events);
  // Sends `selector` (with or without the sender) to `target` while the
  // target lives.
  template <class T>
  void addTarget(const std::shared_ptr<T>& target, void (T::*selector)(), UIControlEvents events) {
    std::weak_ptr<T> weak = target;
    addTarget(
        [weak, selector](UIControl&) {
          if (auto strong = weak.lock()) ((*strong).*selector)();
        },
        events);
  }
  template <class T, class Sender>
  void addTarget(const std::shared_ptr<T>& target, void (T::*selector)(Sender&), UIControlEvents events) {
    std::weak_ptr<T> weak = target;
    addTarget(
        [weak, selector](UIControl& sender) {
          auto strong = weak.lock();
          auto* typed = dynamic_cast<Sender*>(&sender);
          if (strong && typed) ((*strong).*selector)(*typed);
        },
        events);
  }
  // Drops every action registered for any of `events`.
  void removeAllTargets(UIControlEvents events);
  // Whether any action is registered for one of `events`.
  bool hasActions(UIControlEvents events) const;

  // Sends the actions of `events`, in the order they were added.
  void sendActionsForControlEvents(UIControlEvents events);

  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled);
  bool isSelected() const { return selected_; }
  void setSelected(bool selected);

  // A tap inside an enabled control ends as a touch up inside it.
  bool handleTap(const CGPoint& point, UIView* touchedView) override;

 private:
  struct Entry {
    UIControlEvents events;
    Action action;
  };
  std::vector<Entry> entries_;
  bool enabled_ = true;
  bool selected_ = false;
};

}  // namespace platform
