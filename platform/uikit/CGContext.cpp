/*
 * Wraps a cairo_t and forwards path building and filling to the drawing module. Every drawing call
 * does nothing when the module could not be loaded. Fill and stroke colours live on this side and
 * are saved in step with Cairo's own state. A per-thread stack of raw pointers tracks the current
 * context for drawing passes.
 */
#include "CGContext.h"

#include "DrawingModule.h"

#include <tuple>
#include <vector>

namespace platform {

namespace {

// Holds no ownership; a context must be popped before it is destroyed.
thread_local std::vector<CGContext*> contextStack;

}  // namespace

// A context exists only over a cairo_t, which only the loaded drawing module
// (or a caller that links Cairo itself) makes; so the module is loaded here.
CGContext::CGContext(cairo_t* cairo) : cairo_(cairo), drawing_(DrawingModule::shared()) {}

void CGContext::addEllipseInRect(const CGRect& rect) {
  if (drawing_) drawing_->addEllipse(cairo_, rect);
}

void CGContext::addRect(const CGRect& rect) {
  if (drawing_) drawing_->addRect(cairo_, rect);
}

void CGContext::fillPath() {
  if (drawing_) drawing_->fill(cairo_, fill_);
}

void CGContext::fillRect(const CGRect& rect) {
  if (!drawing_) return;
  drawing_->save(cairo_);
  // Starting a new path means only this rectangle is filled, not shapes added earlier.
  drawing_->newPath(cairo_);
  drawing_->addRect(cairo_, rect);
  drawing_->fill(cairo_, fill_);
  drawing_->restore(cairo_);
}

void CGContext::fillEllipseInRect(const CGRect& rect) {
  if (!drawing_) return;
  drawing_->save(cairo_);
  drawing_->newPath(cairo_);
  drawing_->addEllipse(cairo_, rect);
  drawing_->fill(cairo_, fill_);
  drawing_->restore(cairo_);
}

void CGContext::saveGState() {
  // Colours are saved even without a module, so saved_ stays balanced with restoreGState.
  saved_.emplace_back(fill_, stroke_);
  if (drawing_) drawing_->save(cairo_);
}

void CGContext::restoreGState() {
  // An unmatched restore is ignored, and Cairo's restore is not called either.
  if (saved_.empty()) return;
  std::tie(fill_, stroke_) = saved_.back();
  saved_.pop_back();
  if (drawing_) drawing_->restore(cairo_);
}

CGContext* UIGraphicsGetCurrentContext() { return contextStack.empty() ? nullptr : contextStack.back(); }

void UIGraphicsPushContext(CGContext* context) { contextStack.push_back(context); }

void UIGraphicsPopContext() {
  if (!contextStack.empty()) contextStack.pop_back();
}

}  // namespace platform
