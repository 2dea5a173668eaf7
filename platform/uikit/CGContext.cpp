#include "CGContext.h"

#include <cairo.h>

#include <cmath>
#include <tuple>
#include <vector>

namespace platform {

namespace {

thread_local std::vector<CGContext*> contextStack;

}  // namespace

CGContext::CGContext(cairo_t* cairo) : cairo_(cairo) {}

void CGContext::addEllipseInRect(const CGRect& rect) {
  double width = CGRectGetWidth(rect);
  double height = CGRectGetHeight(rect);
  if (width == 0 || height == 0) return;
  // An arc of radius 1 scaled to the rectangle; the scaling is undone before
  // the path is used, so only the path's shape is affected.
  cairo_save(cairo_);
  cairo_translate(cairo_, CGRectGetMidX(rect), CGRectGetMidY(rect));
  cairo_scale(cairo_, width / 2, height / 2);
  cairo_new_sub_path(cairo_);
  cairo_arc(cairo_, 0, 0, 1, 0, 2 * M_PI);
  cairo_close_path(cairo_);
  cairo_restore(cairo_);
}

void CGContext::addRect(const CGRect& rect) {
  cairo_rectangle(cairo_, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
}

void CGContext::fillPath() {
  applyColor(fill_);
  cairo_set_fill_rule(cairo_, CAIRO_FILL_RULE_WINDING);
  cairo_fill(cairo_);
}

void CGContext::fillRect(const CGRect& rect) {
  cairo_save(cairo_);
  cairo_new_path(cairo_);
  addRect(rect);
  applyColor(fill_);
  cairo_fill(cairo_);
  cairo_restore(cairo_);
}

void CGContext::fillEllipseInRect(const CGRect& rect) {
  cairo_save(cairo_);
  cairo_new_path(cairo_);
  addEllipseInRect(rect);
  applyColor(fill_);
  cairo_fill(cairo_);
  cairo_restore(cairo_);
}

void CGContext::saveGState() {
  saved_.emplace_back(fill_, stroke_);
  cairo_save(cairo_);
}

void CGContext::restoreGState() {
  if (saved_.empty()) return;
  std::tie(fill_, stroke_) = saved_.back();
  saved_.pop_back();
  cairo_restore(cairo_);
}

void CGContext::applyColor(const UIColor& color) {
  cairo_set_source_rgba(cairo_, color.red(), color.green(), color.blue(), color.alpha());
}

CGContext* UIGraphicsGetCurrentContext() { return contextStack.empty() ? nullptr : contextStack.back(); }

void UIGraphicsPushContext(CGContext* context) { contextStack.push_back(context); }

void UIGraphicsPopContext() {
  if (!contextStack.empty()) contextStack.pop_back();
}

}  // namespace platform
