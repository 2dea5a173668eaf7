#include "ShareButton.h"

#include "uikit/InterfaceLoader.h"
#include "uikit/UIFont.h"
#include "uikit/UIImage.h"

using namespace platform;

namespace {

const CGRect kIconFrame = CGRectMake(0, 0, 30, 26);
const CGRect kTextFrame = CGRectMake(0, 30, 50, 20);
constexpr double kCaptionFontSize = 12;
// The icon's centre below the button's top, and the gap from the icon's
// bottom edge to the caption's centre.
constexpr double kIconCenterY = 20;
constexpr double kTextCenterBelowIcon = 20;

}  // namespace

void ShareButton::registerViewClass() { InterfaceLoader::registerViewClass<ShareButton>(kClassName); }

void ShareButton::awakeFromNib() {
  UIButton::awakeFromNib();

  auto icon = std::make_shared<UIImageView>(kIconFrame);
  icon->setContentMode(UIViewContentModeScaleAspectFit);
  icon_ = icon;
  addSubview(icon);

  auto text = std::make_shared<UILabel>(kTextFrame);
  text->setTextAlignment(NSTextAlignmentCenter);
  text->setFont(UIFont::systemFontOfSize(kCaptionFontSize));
  text_ = text;
  addSubview(text);
}

void ShareButton::layoutSubviews() {
  UIButton::layoutSubviews();
  if (!icon_ || !text_) return;

  icon_->setImage(UIImage::imageNamed(imgName_));
  text_->setText(shareName_);

  double width = frame().size.width;
  CGRect textFrame = text_->frame();
  textFrame.size.width = width;
  text_->setFrame(textFrame);

  icon_->setCenter(CGPointMake(width / 2, kIconCenterY));
  text_->setCenter(CGPointMake(width / 2, icon_->bottom() + kTextCenterBelowIcon));
}

// The setters only mark the button: what they change shows at the next
// layout pass.
void ShareButton::setImgName(const std::string& imgName) {
  imgName_ = imgName;
  setNeedsLayout();
}

void ShareButton::setShareName(const std::string& shareName) {
  shareName_ = shareName;
  setNeedsLayout();
}
