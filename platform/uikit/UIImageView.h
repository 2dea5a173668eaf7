// UIImageView: a view that shows an image, placed by its content mode
// (scale to fill by default; aspect fit, aspect fill and centre too). An
// image view takes no touches: they go to the view under it.
#pragma once

#include <memory>

#include "UIImage.h"
#include "UIView.h"

namespace platform {

class UIImageView : public UIView {
 public:
  explicit UIImageView(const CGRect& frame = CGRectZero) : UIView(frame) { setUserInteractionEnabled(false); }
  explicit UIImageView(const NSCoder& coder) : UIView(coder) { setUserInteractionEnabled(false); }
  explicit UIImageView(std::shared_ptr<UIImage> image);

  const std::shared_ptr<UIImage>& image() const { return image_; }
  void setImage(std::shared_ptr<UIImage> image);

  void drawRect(const CGRect& rect) override;
  // The image's size.
  CGSize sizeThatFits(const CGSize& size) const override;

  // Where an image of `imageSize` goes inside `bounds` for `mode`.
  static CGRect placeImage(const CGSize& imageSize, const CGRect& bounds, UIViewContentMode mode);

 private:
  std::shared_ptr<UIImage> image_;
};

}  // namespace platform
