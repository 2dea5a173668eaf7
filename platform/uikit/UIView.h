// UIView: a rectangle on screen with a background, subviews and optional
// drawing of its own. Views are held by std::shared_ptr: a view owns its
// subviews; the superview is a plain back pointer that the superview clears.
// Main thread only, like the platform's views.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "CALayer.h"
#include "CGGeometry.h"
#include "NSCoder.h"
#include "UIColor.h"

namespace platform {

class UIGestureRecognizer;
class UIWindow;

enum UIViewContentMode {
  UIViewContentModeScaleToFill = 0,
  UIViewContentModeScaleAspectFit = 1,
  UIViewContentModeScaleAspectFill = 2,
  UIViewContentModeRedraw = 3,
  UIViewContentModeCenter = 4,
};

using UIViewAnimationOptions = unsigned long;

class UIView : public std::enable_shared_from_this<UIView> {
 public:
  explicit UIView(const CGRect& frame = CGRectZero);
  // A view made from an interface file (see InterfaceLoader).
  explicit UIView(const NSCoder& coder);
  virtual ~UIView();
  UIView(const UIView&) = delete;
  UIView& operator=(const UIView&) = delete;

  // Geometry. The frame is in the superview's coordinates, the bounds in the
  // view's own (origin normally 0, 0).
  const CGRect& frame() const { return frame_; }
  void setFrame(const CGRect& frame);
  const CGRect& bounds() const { return bounds_; }
  void setBounds(const CGRect& bounds);
  CGPoint center() const;
  void setCenter(const CGPoint& center);
  // The frame's right and bottom edges (x + width, y + height).
  double right() const { return CGRectGetMaxX(frame_); }
  double bottom() const { return CGRectGetMaxY(frame_); }

  // Appearance.
  const UIColor& backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(const UIColor& color);
  bool isHidden() const { return hidden_; }
  virtual void setHidden(bool hidden);
  double alpha() const { return alpha_; }
  void setAlpha(double alpha);
  bool clipsToBounds() const { return layer_.masksToBounds(); }
  void setClipsToBounds(bool clips) { layer_.setMasksToBounds(clips); }
  UIViewContentMode contentMode() const { return contentMode_; }
  void setContentMode(UIViewContentMode mode);
  CALayer& layer() { return layer_; }
  const CALayer& layer() const { return layer_; }
  long tag() const { return tag_; }
  void setTag(long tag) { tag_ = tag; }
  bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
  void setUserInteractionEnabled(bool enabled) { userInteractionEnabled_ = enabled; }

  // The view tree.
  UIView* superview() const { return superview_; }
  const std::vector<std::shared_ptr<UIView>>& subviews() const { return subviews_; }
  // Adds `view` on top of the others, taking it from its former superview.
  // Adding a view to itself or to one of its own subviews is refused.
  void addSubview(const std::shared_ptr<UIView>& view);
  void insertSubview(const std::shared_ptr<UIView>& view, size_t index);
  void bringSubviewToFront(const std::shared_ptr<UIView>& view);
  void removeFromSuperview();
  bool isDescendantOfView(const UIView* view) const;
  // This view or the first descendant (depth first) with that tag.
  UIView* viewWithTag(long tag);
  // The window the view is in, or nullptr.
  UIWindow* window() const;

  // Called after the view was added to a superview or removed from it.
  virtual void didMoveToSuperview() {}

  // Interface files: called once every object of the interface is made and
  // connected.
  virtual void awakeFromNib() {}

  // Drawing. A view draws in its drawing pass (see Renderer); drawRect draws
  // the view's own content over its background, with the current graphics
  // context set to the view's bounds.
  virtual void drawRect(const CGRect& rect);
  void setNeedsDisplay() { needsDisplay_ = true; }
  bool needsDisplay() const { return needsDisplay_; }

  // Layout: layoutSubviews runs at the next layout pass after setNeedsLayout
  // (a size change or a new subview sets it as well).
  virtual void layoutSubviews() {}
  void setNeedsLayout() { needsLayout_ = true; }
  bool needsLayout() const { return needsLayout_; }
  // Lays out this view when marked, then its subviews.
  void layoutIfNeeded();

  // The size the view would like within `size`; the default keeps the
  // current size. sizeToFit applies it.
  virtual CGSize sizeThatFits(const CGSize& size) const;
  void sizeToFit();

  // Gestures and touches.
  void addGestureRecognizer(const std::shared_ptr<UIGestureRecognizer>& recognizer);
  void removeGestureRecognizer(const std::shared_ptr<UIGestureRecognizer>& recognizer);
  const std::vector<std::shared_ptr<UIGestureRecognizer>>& gestureRecognizers() const { return recognizers_; }
  // The deepest visible, interaction-enabled view under `point` (in this
  // view's coordinates), or nullptr.
  virtual UIView* hitTest(const CGPoint& point);
  virtual bool pointInside(const CGPoint& point) const;
  // Handles a tap at `point` (this view's coordinates) whose deepest view
  // is `touchedView`; returns false to let the superview have it. The
  // default offers it to the view's enabled tap recognizers.
  virtual bool handleTap(const CGPoint& point, UIView* touchedView);
  CGPoint convertPointToView(const CGPoint& point, const UIView* view) const;
  CGPoint convertPointFromView(const CGPoint& point, const UIView* view) const;

  // Animations. The changes that `animations` makes are applied at once (the
  // view tree shows end states only); `completion` then runs on the main run
  // loop once the delay and the duration have passed on Clock, with true.
  static void animate(double duration, std::function<void()> animations,
                      std::function<void(bool finished)> completion = nullptr);
  static void animate(double duration, double delay, UIViewAnimationOptions options,
                      std::function<void()> animations, std::function<void(bool finished)> completion);

 private:
  friend class Renderer;
  void detachSubview(UIView* view);
  CGPoint convertToWindow(CGPoint point) const;

  CGRect frame_;
  CGRect bounds_;
  UIColor backgroundColor_ = UIColor::clearColor();
  bool hidden_ = false;
  double alpha_ = 1;
  UIViewContentMode contentMode_ = UIViewContentModeScaleToFill;
  CALayer layer_;
  long tag_ = 0;
  bool userInteractionEnabled_ = true;
  bool needsDisplay_ = true;
  bool needsLayout_ = true;
  UIView* superview_ = nullptr;
  std::vector<std::shared_ptr<UIView>> subviews_;
  std::vector<std::shared_ptr<UIGestureRecognizer>> recognizers_;
};

}  // namespace platform
