// XQColorView: the widget's score badge. Fills an ellipse inscribed in the
// view (a circle when the view is square) in the colour band of the score and
// shows the score as a large white number over it.
#pragma once

#include <memory>
#include <optional>

#include "uikit/UIColor.h"
#include "uikit/UILabel.h"
#include "uikit/UIView.h"

class XQColorView : public platform::UIView {
 public:
  // Made in code: set up at once.
  explicit XQColorView(const platform::CGRect& frame);
  // Made from an interface: set up in awakeFromNib.
  explicit XQColorView(const platform::NSCoder& coder);

  void awakeFromNib() override;
  // Score 100, corner radius 5, and a white bold number label covering the
  // view as it is now.
  void initViews();

  // Shows the score as a whole number (truncated toward zero) and redraws.
  void setScore(float score);
  void drawRect(const platform::CGRect& rect) override;

  // Red up to 60, orange up to 80, blue above (and for a score that is not a
  // number).
  static platform::UIColor colorForScore(float score);

  const std::shared_ptr<platform::UILabel>& titleLbl() const { return titleLbl_; }
  void setTitleLbl(std::shared_ptr<platform::UILabel> label) { titleLbl_ = std::move(label); }
  // The colour of the last fill; none before the first drawing pass.
  const std::optional<platform::UIColor>& bgColor() const { return bgColor_; }
  void setBgColor(std::optional<platform::UIColor> color) { bgColor_ = std::move(color); }

  // The score as the label shows it: truncated toward zero into a 32-bit
  // integer, the nearest limit beyond its range, 0 for a score that is not a
  // number.
  static int32_t wholeScore(float score);

 private:
  float score_ = 0;
  std::shared_ptr<platform::UILabel> titleLbl_;
  std::optional<platform::UIColor> bgColor_;
};
