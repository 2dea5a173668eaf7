// ShareViewController: the app's own share sheet. It dims the screen and
// slides a panel up from the bottom edge with one button per share target
// whose app is installed (WeChat chat and timeline, QQ and QQ zone, Weibo),
// a separator and a cancel button. A share button posts the content through
// the share client and leaves the sheet open; the cancel button or a tap
// outside the buttons slides the panel down and closes the sheet. A later
// share closes a sheet still on screen as cancelled (replacedByLaterShare):
// with no person at the screen a sheet may never be answered, and it must
// not stand in the way of every share after it.
//
// Made from the interface ShareInterface::kName, which connects the outlets
// and actions. The presenter sets logoUrl before the view loads (the URL
// resource is made from it then); appIcon and shareText are read at each
// post. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ShareButton.h"
#include "services/ShareData.h"
#include "uikit/UIButton.h"
#include "uikit/UIImage.h"
#include "uikit/UIViewController.h"

class ShareViewController : public platform::UIViewController {
 public:
  // Panel heights: one row of buttons, or two when all five show.
  static constexpr double kPanelHeight = 180;
  static constexpr double kTwoRowPanelHeight = 270;
  static constexpr double kSlideDuration = 0.2;

  ShareViewController() = default;

  // Buttons shown by the latest layout of any sheet (0 to 5); the probe adds
  // to it and the slides read it.
  static int32_t visibleShareButtonCount();

  void viewDidLoad() override;
  // Slides the panel in.
  void viewDidAppear(bool animated) override;
  void didReceiveMemoryWarning() override;

  // Slides the panel out, then dismisses the sheet without animation.
  void dismissVC();
  // Closes the sheet at once, as its cancel button would, because a later
  // share is about to be shown; logs kReplacedLine.
  void replacedByLaterShare();
  static constexpr const char* kReplacedLine = "ShareViewController: share cancelled, a later share replaces the sheet";
  // Names, frames and hidden flags of the panel's contents.
  void layoutShareButtons();
  // Whether the system can open `url`; each yes adds 1 to
  // visibleShareButtonCount.
  bool canOpenURL(const std::string& url);
  // Posts shareText, appIcon and the URL resource to the platform named
  // `platformType` ("wxsession", "wxtimeline", "qq", "qzone", "sina").
  void shareWithType(const std::string& platformType);

  // Actions of the interface's buttons.
  void WeChatShare(platform::UIControl& sender);
  void FriendsShare(platform::UIControl& sender);
  void QQShare(platform::UIControl& sender);
  void QQZoneShare(platform::UIControl& sender);
  void SinaShare(platform::UIControl& sender);
  void didSelectedCancle(platform::UIControl& sender);

  // Outlets.
  const std::shared_ptr<platform::UIView>& bgView() const { return bgView_; }
  void setBgView(std::shared_ptr<platform::UIView> view) { bgView_ = std::move(view); }
  const std::shared_ptr<ShareButton>& weChat() const { return weChat_; }
  void setWeChat(std::shared_ptr<ShareButton> button) { weChat_ = std::move(button); }
  const std::shared_ptr<ShareButton>& friends() const { return friends_; }
  void setFriends(std::shared_ptr<ShareButton> button) { friends_ = std::move(button); }
  const std::shared_ptr<ShareButton>& qq() const { return qq_; }
  void setQq(std::shared_ptr<ShareButton> button) { qq_ = std::move(button); }
  const std::shared_ptr<ShareButton>& qqZone() const { return qqZone_; }
  void setQqZone(std::shared_ptr<ShareButton> button) { qqZone_ = std::move(button); }
  const std::shared_ptr<ShareButton>& sina() const { return sina_; }
  void setSina(std::shared_ptr<ShareButton> button) { sina_ = std::move(button); }
  const std::shared_ptr<platform::UIView>& line() const { return line_; }
  void setLine(std::shared_ptr<platform::UIView> view) { line_ = std::move(view); }
  const std::shared_ptr<platform::UIButton>& cancleBtn() const { return cancleBtn_; }
  void setCancleBtn(std::shared_ptr<platform::UIButton> button) { cancleBtn_ = std::move(button); }

  // What is shared; set by the presenter.
  const std::string& shareText() const { return shareText_; }
  void setShareText(const std::string& text) { shareText_ = text; }
  const std::shared_ptr<platform::UIImage>& appIcon() const { return appIcon_; }
  void setAppIcon(std::shared_ptr<platform::UIImage> image) { appIcon_ = std::move(image); }
  const std::string& logoUrl() const { return logoUrl_; }
  void setLogoUrl(const std::string& url) { logoUrl_ = url; }
  // Made from logoUrl when the view loads.
  const std::optional<platform::ShareUrlResource>& reSource() const { return reSource_; }
  void setReSource(std::optional<platform::ShareUrlResource> resource) { reSource_ = std::move(resource); }

 private:
  bool hasOutlets() const;
  // Width of a button whose scheme the probe answers; 0 when it says no.
  double probedWidth(const std::string& scheme);
  static double panelHeight();

  std::shared_ptr<platform::UIView> bgView_;
  std::shared_ptr<ShareButton> weChat_;
  std::shared_ptr<ShareButton> friends_;
  std::shared_ptr<ShareButton> qq_;
  std::shared_ptr<ShareButton> qqZone_;
  std::shared_ptr<ShareButton> sina_;
  std::shared_ptr<platform::UIView> line_;
  std::shared_ptr<platform::UIButton> cancleBtn_;
  std::string shareText_;
  std::shared_ptr<platform::UIImage> appIcon_;
  std::string logoUrl_;
  std::optional<platform::ShareUrlResource> reSource_;
};
