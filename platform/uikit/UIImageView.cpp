/*
 * Shows an optional image inside its bounds, placed by the content mode through placeImage.
 * Touches pass through the view, and sizeThatFits reports the image's point size.
 */
#include "UIImageView.h"

#include <algorithm>

namespace platform {

UIImageView::UIImageView(std::shared_ptr<UIImage> image)
    : UIView(CGRect{{0, 0}, image ? image->size() : CGSize{}}), image_(std::move(image)) {
  setUserInteractionEnabled(false);
}

void UIImageView::setImage(std::shared_ptr<UIImage> image) {
  image_ = std::move(image);
  setNeedsDisplay();
}

CGSize UIImageView::sizeThatFits(const CGSize&) const { return image_ ? image_->size() : CGSize{}; }

CGRect UIImageView::placeImage(const CGSize& imageSize, const CGRect& bounds, UIViewContentMode mode) {
  // An image with no area is placed nowhere.
  if (imageSize.width <= 0 || imageSize.height <= 0) return CGRectZero;
  double sx = bounds.size.width / imageSize.width;
  double sy = bounds.size.height / imageSize.height;
  CGSize size;
  switch (mode) {
    // For example, a 100 x 50 image in 200 x 200 bounds has sx 2 and sy 4, giving 200 x 100 at (0,
    // 50).
    case UIViewContentModeScaleAspectFit:
      size = {imageSize.width * std::min(sx, sy), imageSize.height * std::min(sx, sy)};
      break;
    // The same image fills at scale 4 as 400 x 200 at (-100, 0), overflowing the bounds.
    case UIViewContentModeScaleAspectFill:
      size = {imageSize.width * std::max(sx, sy), imageSize.height * std::max(sx, sy)};
      break;
    case UIViewContentModeCenter:
      size = imageSize;
      break;
    default:
      // Scale to fill and every other mode stretch the image to the bounds.
      return bounds;
  }
  return {{CGRectGetMidX(bounds) - size.width / 2, CGRectGetMidY(bounds) - size.height / 2}, size};
}

void UIImageView::drawRect(const CGRect&) {
  if (image_) image_->drawInRect(placeImage(image_->size(), bounds(), contentMode()));
}

}  // namespace platform
