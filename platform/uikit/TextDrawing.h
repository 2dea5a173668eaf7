// TextDrawing: lays text out with Pango and draws it through Cairo, for
// labels and buttons, through the drawing module. Fontconfig picks a fallback font for characters that
// the requested family lacks, so Chinese text shows with a CJK font.
#pragma once

#include <string>

#include "CGContext.h"
#include "CGGeometry.h"
#include "UIColor.h"
#include "UIFont.h"

namespace platform {

enum NSTextAlignment {
  NSTextAlignmentLeft = 0,
  NSTextAlignmentCenter = 1,
  NSTextAlignmentRight = 2,
  NSTextAlignmentJustified = 3,
  NSTextAlignmentNatural = 4,
};

struct TextStyle {
  UIFont font;
  UIColor color = UIColor::blackColor();
  NSTextAlignment alignment = NSTextAlignmentNatural;
  // Lines at most (0: as many as the text needs); text beyond them is cut
  // with an ellipsis.
  int numberOfLines = 1;
};

class TextDrawing {
 public:
  // The size the text takes when laid out no wider than `maxWidth`.
  static CGSize measure(const std::string& text, const TextStyle& style, double maxWidth);
  // Draws the text inside `rect`, centred vertically, aligned horizontally
  // as the style says.
  static void draw(CGContext& context, const std::string& text, const TextStyle& style, const CGRect& rect);
};

}  // namespace platform
