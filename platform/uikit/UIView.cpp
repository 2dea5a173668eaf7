/*
 * Implements the view tree: frame and bounds geometry, a subview list whose last entry is
 * frontmost, and a raw back-pointer to the superview. Adding, moving and removing views keep
 * subviews_ and superview_ in step and request layout. hitTest finds the deepest view under a
 * point, and handleTap offers the tap to that view's tap recognizers. Points convert between views
 * through window coordinates, and animations apply at once, with completion run later from the
 * main run loop.
 */
#include "UIView.h"

#include <algorithm>
#include <cmath>

#include "UIGestureRecognizer.h"
#include "UIWindow.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/Timer.h"

namespace platform {

// Bounds start at origin zero, with the frame's size.
UIView::UIView(const CGRect& frame) : frame_(frame), bounds_{{0, 0}, frame.size} {}

UIView::UIView(const NSCoder& coder) : UIView(coder.frame) {}

UIView::~UIView() {
  // Clears the back-pointers, so a subview or recognizer that outlives this view does not point to
  // it.
  for (const auto& view : subviews_) view->superview_ = nullptr;
  for (const auto& recognizer : recognizers_) recognizer->view_ = nullptr;
}

void UIView::setFrame(const CGRect& frame) {
  // Layout is requested only when the size changes, not on a move.
  bool resized = frame.size != frame_.size;
  frame_ = frame;
  bounds_.size = frame.size;
  if (resized) {
    setNeedsLayout();
    if (contentMode_ == UIViewContentModeRedraw) setNeedsDisplay();
  }
}

void UIView::setBounds(const CGRect& bounds) {
  // The centre stays where it is; the frame grows or shrinks around it.
  CGPoint middle = center();
  bool resized = bounds.size != bounds_.size;
  bounds_ = bounds;
  frame_.size = bounds.size;
  setCenter(middle);
  if (resized) setNeedsLayout();
}

CGPoint UIView::center() const { return {CGRectGetMidX(frame_), CGRectGetMidY(frame_)}; }

void UIView::setCenter(const CGPoint& center) {
  frame_.origin = {center.x - frame_.size.width / 2, center.y - frame_.size.height / 2};
}

void UIView::setBackgroundColor(const UIColor& color) {
  backgroundColor_ = color;
  setNeedsDisplay();
}

void UIView::setHidden(bool hidden) { hidden_ = hidden; }

// NaN becomes 0, and other values are clamped to 0 through 1.
void UIView::setAlpha(double alpha) { alpha_ = std::isnan(alpha) ? 0 : std::clamp(alpha, 0.0, 1.0); }

void UIView::setContentMode(UIViewContentMode mode) {
  contentMode_ = mode;
  setNeedsDisplay();
}

// The index past the end is clamped to the end after any detach, so an existing subview moves to
// the front.
void UIView::addSubview(const std::shared_ptr<UIView>& view) { insertSubview(view, subviews_.size() + 1); }

void UIView::insertSubview(const std::shared_ptr<UIView>& view, size_t index) {
  if (!view) return;
  // Refuses the view itself or any ancestor of this view, which would make a cycle.
  if (view.get() == this || isDescendantOfView(view.get())) {
    Log::write("UIView: refused to add a view to itself or to one of its subviews");
    return;
  }
  std::shared_ptr<UIView> keep = view;  // the old superview may hold the last reference
  if (view->superview_ == this) {
    // A view moving within the same parent is only detached, so it can be reinserted at the new
    // index.
    detachSubview(view.get());
  } else if (view->superview_ != nullptr) {
    view->removeFromSuperview();
  }
  // Clamped after the detach, so an index counts the list without the moving view.
  index = std::min(index, subviews_.size());
  subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), keep);
  keep->superview_ = this;
  setNeedsLayout();
  keep->setNeedsLayout();
  // Called on each insert, including a move within the same parent.
  keep->didMoveToSuperview();
}

void UIView::bringSubviewToFront(const std::shared_ptr<UIView>& view) {
  if (view && view->superview_ == this) addSubview(view);
}

void UIView::removeFromSuperview() {
  UIView* parent = superview_;
  if (parent == nullptr) return;
  // Keeps this view alive until the call is over: the superview may have held
  // the last reference.
  std::shared_ptr<UIView> self = shared_from_this();
  parent->detachSubview(this);
  superview_ = nullptr;
  parent->setNeedsLayout();
  didMoveToSuperview();
}

void UIView::detachSubview(UIView* view) {
  auto found = std::find_if(subviews_.begin(), subviews_.end(),
                            [view](const std::shared_ptr<UIView>& v) { return v.get() == view; });
  if (found != subviews_.end()) subviews_.erase(found);
}

bool UIView::isDescendantOfView(const UIView* view) const {
  for (const UIView* v = this; v != nullptr; v = v->superview_) {
    if (v == view) return true;
  }
  return false;
}

UIView* UIView::viewWithTag(long tag) {
  // Depth-first and in subview order, with this view checked first; returns the first match.
  if (tag_ == tag) return this;
  for (const auto& view : subviews_) {
    if (UIView* found = view->viewWithTag(tag)) return found;
  }
  return nullptr;
}

UIWindow* UIView::window() const {
  // Returns the nearest UIWindow among this view and its ancestors.
  for (const UIView* v = this; v != nullptr; v = v->superview_) {
    if (auto* window = dynamic_cast<const UIWindow*>(v)) return const_cast<UIWindow*>(window);
  }
  return nullptr;
}

void UIView::drawRect(const CGRect&) {}

void UIView::layoutIfNeeded() {
  if (needsLayout_) {
    // Cleared before layoutSubviews, so a setNeedsLayout made during layout stays set for the next
    // pass.
    needsLayout_ = false;
    layoutSubviews();
  }
  // Copied: a layout pass may add or remove subviews.
  std::vector<std::shared_ptr<UIView>> children = subviews_;
  for (const auto& view : children) view->layoutIfNeeded();
}

CGSize UIView::sizeThatFits(const CGSize&) const { return bounds_.size; }

void UIView::sizeToFit() {
  CGSize size = sizeThatFits(bounds_.size);
  // Keeps the origin and changes only the size.
  setFrame({frame_.origin, size});
}

void UIView::addGestureRecognizer(const std::shared_ptr<UIGestureRecognizer>& recognizer) {
  if (!recognizer) return;
  // A recognizer attached to another view is detached from it first.
  if (recognizer->view_ != nullptr && recognizer->view_ != this) {
    // Keeps the recognizer alive while it moves.
    std::shared_ptr<UIGestureRecognizer> keep = recognizer;
    recognizer->view_->removeGestureRecognizer(keep);
  }
  // A second add to the same view is ignored.
  if (std::find(recognizers_.begin(), recognizers_.end(), recognizer) != recognizers_.end()) return;
  recognizers_.push_back(recognizer);
  recognizer->view_ = this;
}

void UIView::removeGestureRecognizer(const std::shared_ptr<UIGestureRecognizer>& recognizer) {
  auto found = std::find(recognizers_.begin(), recognizers_.end(), recognizer);
  if (found == recognizers_.end()) return;
  (*found)->view_ = nullptr;
  recognizers_.erase(found);
}

bool UIView::pointInside(const CGPoint& point) const { return CGRectContainsPoint(bounds_, point); }

UIView* UIView::hitTest(const CGPoint& point) {
  // Hidden, non-interactive or nearly transparent views take no hit, and neither do their
  // subviews.
  if (hidden_ || !userInteractionEnabled_ || alpha_ < 0.01) return nullptr;
  if (!pointInside(point)) return nullptr;
  // Front to back: the last subview is on top.
  for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
    const UIView& sub = **it;
    // Converts into the subview's bounds space: point (30, 40), subview origin (10, 10) and bounds
    // origin (0, 5) give (20, 35).
    CGPoint inSub{point.x - sub.frame_.origin.x + sub.bounds_.origin.x,
                  point.y - sub.frame_.origin.y + sub.bounds_.origin.y};
    if (UIView* hit = (*it)->hitTest(inSub)) return hit;
  }
  return this;
}

bool UIView::handleTap(const CGPoint& point, UIView* touchedView) {
  // Copied because an action may add or remove recognizers; only the first willing tap recognizer
  // fires.
  std::vector<std::shared_ptr<UIGestureRecognizer>> recognizers = recognizers_;
  for (const auto& recognizer : recognizers) {
    if (!recognizer->isEnabled() || !recognizer->recognizesTap()) continue;
    if (recognizer->shouldReceiveTouch && !recognizer->shouldReceiveTouch(*recognizer, touchedView)) continue;
    recognizer->recognize(point);
    return true;
  }
  return false;
}

CGPoint UIView::convertToWindow(CGPoint point) const {
  for (const UIView* v = this; v != nullptr; v = v->superview_) {
    // Adds each level's frame origin minus its bounds origin up to the root; (5, 5) in a view at
    // (10, 20), whose parent is at (0, 100), gives (15, 125).
    point.x += v->frame_.origin.x - v->bounds_.origin.x;
    point.y += v->frame_.origin.y - v->bounds_.origin.y;
  }
  return point;
}

CGPoint UIView::convertPointToView(const CGPoint& point, const UIView* view) const {
  CGPoint inWindow = convertToWindow(point);
  // A null view means window coordinates.
  if (view == nullptr) return inWindow;
  CGPoint origin = view->convertToWindow({0, 0});
  return {inWindow.x - origin.x, inWindow.y - origin.y};
}

CGPoint UIView::convertPointFromView(const CGPoint& point, const UIView* view) const {
  // A null view means the point is already in window coordinates.
  CGPoint inWindow = view != nullptr ? view->convertToWindow(point) : point;
  CGPoint origin = convertToWindow({0, 0});
  return {inWindow.x - origin.x, inWindow.y - origin.y};
}

void UIView::animate(double duration, std::function<void()> animations, std::function<void(bool)> completion) {
  animate(duration, 0, 0, std::move(animations), std::move(completion));
}

void UIView::animate(double duration, double delay, UIViewAnimationOptions, std::function<void()> animations,
                     std::function<void(bool)> completion) {
  // The changes take effect at once, and the completion reports true when it runs later.
  if (animations) animations();
  if (!completion) return;
  double wait = std::max(0.0, duration) + std::max(0.0, delay);
  auto finish = [completion = std::move(completion)] { completion(true); };
  // A wait of zero, or a NaN or infinite wait, runs the completion on the next main run-loop pass.
  if (!(wait > 0) || !std::isfinite(wait)) {
    RunLoop::main().perform(finish);
    return;
  }
  RunLoop::main().addTimer(std::make_shared<Timer>(wait, false, finish));
}

}  // namespace platform
