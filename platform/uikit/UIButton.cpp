/*
 * Draws a button's optional image and title as one row centred in its bounds, and sizes the button
 * to that row. Each setter stores its value and marks the view for redrawing; setImageName also
 * loads the image by name.
 */
#include "UIButton.h"

#include <algorithm>

#include "CGContext.h"

namespace platform {

std::shared_ptr<UIButton> UIButton::buttonWithType(UIButtonType type) {
  auto button = std::make_shared<UIButton>();
  // System buttons get a blue title; custom ones keep the white default from the style.
  if (type == UIButtonTypeSystem) button->setTitleColor(UIColor(0, 122 / 255.0, 1, 1));
  return button;
}

void UIButton::setTitle(const std::string& title) {
  title_ = title;
  setNeedsDisplay();
}

void UIButton::setTitleColor(const UIColor& color) {
  style_.color = color;
  setNeedsDisplay();
}

void UIButton::setTitleFont(const UIFont& font) {
  style_.font = font;
  setNeedsDisplay();
}

void UIButton::setImageName(const std::string& name) {
  imageName_ = name;
  setImage(UIImage::imageNamed(name));
}

void UIButton::setImage(std::shared_ptr<UIImage> image) {
  image_ = std::move(image);
  setNeedsDisplay();
}

CGSize UIButton::sizeThatFits(const CGSize&) const {
  CGSize text = title_.empty() ? CGSize{} : TextDrawing::measure(title_, style_, 0);
  CGSize picture = image_ ? image_->size() : CGSize{};
  // Width is the image and title side by side, height the taller of the two; the offered size is
  // not used.
  return {text.width + picture.width, std::max(text.height, picture.height)};
}

void UIButton::drawRect(const CGRect&) {
  CGContext* context = UIGraphicsGetCurrentContext();
  if (context == nullptr) return;
  const CGRect& area = bounds();
  CGSize text = title_.empty() ? CGSize{} : TextDrawing::measure(title_, style_, 0);
  CGSize picture = image_ ? image_->size() : CGSize{};
  // The image shrinks to fit the height; the title takes what width is left.
  if (picture.height > area.size.height && picture.height > 0) {
    picture = {picture.width * area.size.height / picture.height, area.size.height};
  }
  // The title gets at most the width left beside the image, never negative: bounds 100 wide, image
  // 30, text 90 give textWidth 70 and x = (100 - 30 - 70) / 2 = 0.
  double textWidth = std::min(text.width, std::max(0.0, area.size.width - picture.width));
  double x = area.origin.x + (area.size.width - picture.width - textWidth) / 2;
  if (image_) image_->drawInRect({{x, area.origin.y + (area.size.height - picture.height) / 2}, picture});
  if (!title_.empty()) {
    TextDrawing::draw(*context, title_, style_, {{x + picture.width, area.origin.y}, {textWidth, area.size.height}});
  }
}

}  // namespace platform
