/*
 * Holds a label's text and style; each setter stores the value and requests a redraw. TextDrawing
 * draws the text and measures it.
 */
#include "UILabel.h"

#include "CGContext.h"

namespace platform {

void UILabel::setText(const std::string& text) {
  text_ = text;
  setNeedsDisplay();
}

void UILabel::setTextColor(const UIColor& color) {
  style_.color = color;
  setNeedsDisplay();
}

void UILabel::setFont(const UIFont& font) {
  style_.font = font;
  setNeedsDisplay();
}

void UILabel::setTextAlignment(NSTextAlignment alignment) {
  style_.alignment = alignment;
  setNeedsDisplay();
}

void UILabel::setNumberOfLines(int lines) {
  // A negative line count is stored as 0.
  style_.numberOfLines = lines < 0 ? 0 : lines;
  setNeedsDisplay();
}

void UILabel::drawRect(const CGRect&) {
  if (CGContext* context = UIGraphicsGetCurrentContext()) TextDrawing::draw(*context, text_, style_, bounds());
}

CGSize UILabel::sizeThatFits(const CGSize& size) const {
  // A single-line label ignores the offered width and passes 0 as the maximum width.
  double maxWidth = style_.numberOfLines == 1 ? 0 : size.width;
  return TextDrawing::measure(text_, style_, maxWidth);
}

}  // namespace platform
