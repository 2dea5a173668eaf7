/*
 * Builds colours with every component clamped into 0 to 1, and makes them the fill or stroke
 * colour of the current drawing context.
 */
#include "UIColor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "CGContext.h"

namespace platform {

namespace {

// NaN would pass std::clamp unchanged, so it becomes 0 first; 1.5 becomes 1 and -0.2 becomes 0.
double clampUnit(double v) { return std::isnan(v) ? 0 : std::clamp(v, 0.0, 1.0); }

}  // namespace

UIColor::UIColor(double red, double green, double blue, double alpha)
    : red_(clampUnit(red)), green_(clampUnit(green)), blue_(clampUnit(blue)), alpha_(clampUnit(alpha)) {}

void UIColor::set() const {
  if (CGContext* context = UIGraphicsGetCurrentContext()) {
    context->setFillColor(*this);
    context->setStrokeColor(*this);
  }
}

// Unlike set, this leaves the stroke colour as it was.
void UIColor::setFill() const {
  if (CGContext* context = UIGraphicsGetCurrentContext()) context->setFillColor(*this);
}

std::string UIColor::description() const {
  char text[64];
  // White prints as "UIColor(255 255 255 1)".
  std::snprintf(text, sizeof text, "UIColor(%.0f %.0f %.0f %.3g)", red_ * 255, green_ * 255, blue_ * 255, alpha_);
  return text;
}

}  // namespace platform
