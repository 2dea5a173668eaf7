/*
 * Implements a view that maps control-event bitmasks to actions. Each entry pairs a mask with an
 * action, and sendActionsForControlEvents calls every entry whose mask shares a bit with the
 * requested events. handleTap first lets the view's gesture recognizers claim the tap; otherwise
 * an enabled control fires touch down, then touch up inside.
 */
#include "UIControl.h"

#include <algorithm>

namespace platform {

void UIControl::addTarget(Action action, UIControlEvents events) {
  // A null action or an empty mask is not stored.
  if (action && events != 0) entries_.push_back({events, std::move(action)});
}

void UIControl::removeAllTargets(UIControlEvents events) {
  // Removes a whole entry when it shares any bit, so an entry for TouchDown|ValueChanged goes
  // entirely on removeAllTargets(TouchDown).
  std::erase_if(entries_, [events](const Entry& e) { return (e.events & events) != 0; });
}

bool UIControl::hasActions(UIControlEvents events) const {
  return std::any_of(entries_.begin(), entries_.end(), [events](const Entry& e) { return (e.events & events) != 0; });
}

void UIControl::sendActionsForControlEvents(UIControlEvents events) {
  // Copied, and the control kept alive: an action may change the targets or
  // remove the control from its superview.
  std::shared_ptr<UIView> keep = weak_from_this().lock();
  std::vector<Entry> entries = entries_;
  for (const Entry& entry : entries) {
    if ((entry.events & events) != 0) entry.action(*this);
  }
}

void UIControl::setEnabled(bool enabled) {
  enabled_ = enabled;
  setNeedsDisplay();
}

void UIControl::setSelected(bool selected) {
  selected_ = selected;
  setNeedsDisplay();
}

bool UIControl::handleTap(const CGPoint& point, UIView* touchedView) {
  // A recognizer that takes the tap stops the control's own events.
  if (UIView::handleTap(point, touchedView)) return true;
  if (!enabled_) return false;
  sendActionsForControlEvents(UIControlEventTouchDown);
  sendActionsForControlEvents(UIControlEventTouchUpInside);
  return true;
}

}  // namespace platform
