/*
 * Records the gesture location, then calls every action in the order it was added. locationInView
 * converts that point through the attached view, or returns it unchanged when the recognizer is
 * detached.
 */
#include "UIGestureRecognizer.h"

#include "UIView.h"

namespace platform {

UIGestureRecognizer::UIGestureRecognizer(Action action) { addTarget(std::move(action)); }

void UIGestureRecognizer::addTarget(Action action) {
  if (action) actions_.push_back(std::move(action));
}

CGPoint UIGestureRecognizer::locationInView(const UIView* view) const {
  if (view_ == nullptr) return location_;
  return view_->convertPointToView(location_, view);
}

void UIGestureRecognizer::recognize(const CGPoint& point) {
  location_ = point;
  // Copied: an action may add targets or drop the recognizer.
  std::vector<Action> actions = actions_;
  for (const Action& action : actions) action(*this);
}

}  // namespace platform
