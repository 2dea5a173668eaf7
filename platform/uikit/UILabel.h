// UILabel: a view that shows a text in one font and colour, aligned within
// its bounds and centred vertically, on as many lines as numberOfLines
// allows (0: no limit); text that does not fit ends with an ellipsis. A
// label takes no touches: they go to the view under it.
#pragma once

#include <string>

#include "TextDrawing.h"
#include "UIView.h"

namespace platform {

class UILabel : public UIView {
 public:
  explicit UILabel(const CGRect& frame = CGRectZero) : UIView(frame) { setUserInteractionEnabled(false); }
  explicit UILabel(const NSCoder& coder) : UIView(coder) { setUserInteractionEnabled(false); }

  const std::string& text() const { return text_; }
  void setText(const std::string& text);
  const UIColor& textColor() const { return style_.color; }
  void setTextColor(const UIColor& color);
  const UIFont& font() const { return style_.font; }
  void setFont(const UIFont& font);
  NSTextAlignment textAlignment() const { return style_.alignment; }
  void setTextAlignment(NSTextAlignment alignment);
  int numberOfLines() const { return style_.numberOfLines; }
  void setNumberOfLines(int lines);

  void drawRect(const CGRect& rect) override;
  // The size of the text, within the given width when it may wrap.
  CGSize sizeThatFits(const CGSize& size) const override;

 private:
  std::string text_;
  TextStyle style_;
};

}  // namespace platform
