/*
 * Draws the score badge. The score held in score_ picks the fill colour of an ellipse on each
 * drawing pass, while the label over it shows that score as a whole number. setScore updates both
 * the label and the fill.
 */
#include "XQColorView.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "uikit/CGContext.h"
#include "uikit/UIFont.h"

using namespace platform;

XQColorView::XQColorView(const CGRect& frame) : UIView(frame) { initViews(); }

XQColorView::XQColorView(const NSCoder& coder) : UIView(coder) {}

void XQColorView::awakeFromNib() { initViews(); }

void XQColorView::initViews() {
  score_ = 100;
  layer().setCornerRadius(5.0);

  titleLbl_ = std::make_shared<UILabel>(CGRectMake(0, 0, frame().size.width, frame().size.height));
  titleLbl_->setTextColor(UIColor::whiteColor());
  titleLbl_->setFont(UIFont::boldSystemFontOfSize(40.0));
  titleLbl_->setTextAlignment(NSTextAlignmentCenter);

  char text[64];
  std::snprintf(text, sizeof text, "%f", static_cast<double>(score_));
  titleLbl_->setText(text);
  addSubview(titleLbl_);
}

int32_t XQColorView::wholeScore(float score) {
  // A plain conversion of a float outside the int32 range (or of NaN) is
  // undefined; the label shows the nearest limit or 0 instead.
  if (std::isnan(score)) return 0;
  // 2147483648.0f is 2^31, the first float past INT32_MAX. -2^31 itself converts exactly, so only
  // values below it clamp. For example, 73.5 becomes 73 and -0.9 becomes 0.
  if (score >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (score < -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(score);
}

void XQColorView::setScore(float score) {
  score_ = score;
  if (titleLbl_) titleLbl_->setText(std::to_string(wholeScore(score)));
  setNeedsDisplay();
}

void XQColorView::drawRect(const CGRect& rect) {
  CGContext* context = UIGraphicsGetCurrentContext();
  if (context == nullptr) return;
  // The ellipse fits the rect being redrawn, and bgColor_ keeps the colour used. Without a
  // context, nothing changes.
  context->addEllipseInRect(rect);
  bgColor_ = colorForScore(score_);
  bgColor_->set();
  context->fillPath();
}

UIColor XQColorView::colorForScore(float score) {
  // Each band includes its upper bound: 60 is red, 60.5 and 80 are orange, 80.1 is blue.
  if (score <= 60) return UIColor(255 / 255.0, 82 / 255.0, 52 / 255.0, 1.0);
  if (score <= 80) return UIColor(246 / 255.0, 172 / 255.0, 29 / 255.0, 1.0);
  return UIColor(45 / 255.0, 145 / 255.0, 239 / 255.0, 1.0);
}
