// UIButton: a control that shows an image and a title side by side, centred
// in its bounds; a tap sends its touch-up-inside actions.
#pragma once

#include <memory>
#include <string>

#include "TextDrawing.h"
#include "UIControl.h"
#include "UIImage.h"

namespace platform {

enum UIButtonType {
  UIButtonTypeCustom = 0,  // white title
  UIButtonTypeSystem = 1,  // blue title
};

class UIButton : public UIControl {
 public:
  using UIControl::UIControl;
  static std::shared_ptr<UIButton> buttonWithType(UIButtonType type);

  const std::string& title() const { return title_; }
  void setTitle(const std::string& title);
  const UIColor& titleColor() const { return style_.color; }
  void setTitleColor(const UIColor& color);
  const UIFont& titleFont() const { return style_.font; }
  void setTitleFont(const UIFont& font);

  // The image of that name in the main bundle (see UIImage::imageNamed); an
  // empty name or one naming no image leaves the button without an image.
  const std::string& imageName() const { return imageName_; }
  void setImageName(const std::string& name);
  const std::shared_ptr<UIImage>& image() const { return image_; }
  void setImage(std::shared_ptr<UIImage> image);

  void drawRect(const CGRect& rect) override;
  CGSize sizeThatFits(const CGSize& size) const override;

 private:
  std::string title_;
  TextStyle style_{UIFont::systemFontOfSize(15), UIColor::whiteColor(), NSTextAlignmentCenter, 1};
  std::string imageName_;
  std::shared_ptr<UIImage> image_;
};

}  // namespace platform
