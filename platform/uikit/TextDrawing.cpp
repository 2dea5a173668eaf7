/*
 * Forwards text measuring and drawing to the shared drawing module; both do nothing useful when no
 * module exists, and measuring then gives a zero size.
 */
#include "TextDrawing.h"

#include "DrawingModule.h"

namespace platform {

CGSize TextDrawing::measure(const std::string& text, const TextStyle& style, double maxWidth) {
  DrawingModule* drawing = DrawingModule::shared();
  return drawing ? drawing->measureText(text, style, maxWidth) : CGSize{};
}

void TextDrawing::draw(CGContext& context, const std::string& text, const TextStyle& style, const CGRect& rect) {
  // Empty text or a rect with no area returns before the module is looked up, so nothing is drawn.
  if (text.empty() || rect.size.width <= 0 || rect.size.height <= 0) return;
  if (DrawingModule* drawing = DrawingModule::shared()) drawing->drawText(context.cairo(), text, style, rect);
}

}  // namespace platform
