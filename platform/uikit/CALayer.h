// CALayer: the drawing attributes of a view that the view keeps in its layer:
// rounded corners, clipping to them, and a border.
#pragma once

#include "UIColor.h"

namespace platform {

class CALayer {
 public:
  double cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(double radius) { cornerRadius_ = radius > 0 ? radius : 0; }
  // Clips the view's contents and subviews to its rounded bounds.
  bool masksToBounds() const { return masksToBounds_; }
  void setMasksToBounds(bool masks) { masksToBounds_ = masks; }
  double borderWidth() const { return borderWidth_; }
  void setBorderWidth(double width) { borderWidth_ = width > 0 ? width : 0; }
  const UIColor& borderColor() const { return borderColor_; }
  void setBorderColor(const UIColor& color) { borderColor_ = color; }

 private:
  double cornerRadius_ = 0;
  bool masksToBounds_ = false;
  double borderWidth_ = 0;
  UIColor borderColor_ = UIColor::blackColor();
};

}  // namespace platform
