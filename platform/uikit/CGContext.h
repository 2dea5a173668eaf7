// CGContext: a drawing context over a Cairo context, in points. During a
// view's drawing pass UIGraphicsGetCurrentContext() gives the context set up
// for that view (origin at its top-left corner); outside one it gives nullptr.
#pragma once

#include <utility>
#include <vector>

#include "CGGeometry.h"
#include "UIColor.h"

typedef struct _cairo cairo_t;

namespace platform {

class DrawingModule;

class CGContext {
 public:
  // Draws through `cairo`, which the caller keeps alive.
  explicit CGContext(cairo_t* cairo);
  CGContext(const CGContext&) = delete;
  CGContext& operator=(const CGContext&) = delete;

  cairo_t* cairo() const { return cairo_; }

  void setFillColor(const UIColor& color) { fill_ = color; }
  void setStrokeColor(const UIColor& color) { stroke_ = color; }
  const UIColor& fillColor() const { return fill_; }
  const UIColor& strokeColor() const { return stroke_; }

  // Path building: the shapes are added to the current path.
  void addEllipseInRect(const CGRect& rect);
  void addRect(const CGRect& rect);
  // Fills the current path with the fill colour (non-zero winding) and
  // empties the path.
  void fillPath();
  // Fills `rect` with the fill colour; the current path is left alone.
  void fillRect(const CGRect& rect);
  void fillEllipseInRect(const CGRect& rect);

  // Saves and restores the colours and Cairo's state (clip, transform).
  void saveGState();
  void restoreGState();

 private:
  cairo_t* cairo_;
  DrawingModule* drawing_;
  UIColor fill_ = UIColor::blackColor();
  UIColor stroke_ = UIColor::blackColor();
  std::vector<std::pair<UIColor, UIColor>> saved_;
};

// The context of the drawing pass running on this thread, or nullptr.
CGContext* UIGraphicsGetCurrentContext();
// Makes `context` current until the matching pop (contexts nest).
void UIGraphicsPushContext(CGContext* context);
void UIGraphicsPopContext();

}  // namespace platform
