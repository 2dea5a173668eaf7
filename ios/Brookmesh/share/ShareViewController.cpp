/*
 * Lays out and drives the share sheet built by ShareInterface. viewDidLoad dims the root, adds the
 * closing tap and calls layoutShareButtons. Layout probes each scheme through canOpenURL, and
 * every yes raises the file-wide count. That count picks the panel height read by the layout and
 * by both slides. viewDidAppear slides the panel up, while dismissVC and replacedByLaterShare put
 * it back below the screen.
 */
#include "ShareViewController.h"

#include <span>

#include "foundation/Log.h"
#include "services/ShareClient.h"
#include "uikit/UIApplication.h"
#include "uikit/UIColor.h"
#include "uikit/UIScreen.h"
#include "uikit/UITapGestureRecognizer.h"

using namespace platform;

namespace {

// Shared by every sheet; touched on the main thread only.
int32_t visibleButtons = 0;

constexpr const char* kWeChatScheme = "weixin://";
constexpr const char* kQQScheme = "mqqapi://";
constexpr const char* kWeiboScheme = "sinaweibo://";

constexpr double kRowHeight = 60;
constexpr double kFirstRowY = 30;
constexpr double kSecondRowY = 120;
constexpr double kLineGapBelowButtons = 35;
constexpr double kLineHeight = 1;
constexpr int32_t kAllButtons = 5;

CGRect screenBounds() { return UIScreen::mainScreen().bounds(); }

}  // namespace

int32_t ShareViewController::visibleShareButtonCount() { return visibleButtons; }

void ShareViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  view()->setBackgroundColor(UIColor(0, 0, 0, 0.5));

  // Buttons take their own taps; any other tap on the sheet closes it.
  auto tap = std::make_shared<UITapGestureRecognizer>();
  // shared_from_this needs the controller to be held by a shared_ptr already, which ShareInterface
  // does through makeController.
  tap->addTarget(std::static_pointer_cast<ShareViewController>(shared_from_this()), &ShareViewController::dismissVC);
  view()->addGestureRecognizer(tap);

  layoutShareButtons();
  // Made only here, after layout, so logoUrl must be set before the view loads; a later setLogoUrl
  // leaves it unchanged.
  reSource_ = ShareUrlResource{ShareUrlResource::kTypeImage, logoUrl_};
}

void ShareViewController::viewDidAppear(bool animated) {
  UIViewController::viewDidAppear(animated);
  if (!bgView_) return;
  auto panel = bgView_;
  // panelHeight is read when the slide runs, so the end frame follows the latest layout's count: a
  // 180 panel on a 667-point screen ends at y 487.
  UIView::animate(kSlideDuration, [panel] {
    double width = screenBounds().size.width;
    double height = panelHeight();
    panel->setFrame(CGRectMake(0, screenBounds().size.height - height, width, height));
  });
}

void ShareViewController::didReceiveMemoryWarning() { UIViewController::didReceiveMemoryWarning(); }

void ShareViewController::dismissVC() {
  auto self = std::static_pointer_cast<ShareViewController>(shared_from_this());
  auto panel = bgView_;
  UIView::animate(
      kSlideDuration,
      [panel] {
        if (panel) panel->setFrame(CGRectMake(0, screenBounds().size.height, screenBounds().size.width, panelHeight()));
      },
      [self](bool) { self->dismissViewControllerAnimated(false, [] {}); });
}

void ShareViewController::replacedByLaterShare() {
  Log::write(kReplacedLine);
  // No slide: the next sheet is presented right after this returns. A slide
  // already running ends on a sheet that is gone and does nothing.
  if (bgView_) bgView_->setFrame(CGRectMake(0, screenBounds().size.height, screenBounds().size.width, panelHeight()));
  dismissViewControllerAnimated(false, [] {});
}

void ShareViewController::layoutShareButtons() {
  if (!hasOutlets()) {
    Log::write("ShareViewController: the interface lacks an outlet; no layout");
    return;
  }
  const double width = screenBounds().size.width;
  const double height = screenBounds().size.height;

  struct Target {
    ShareButton& button;
    const char* imgName;
    const char* shareName;
    const char* scheme;
  };
  const Target targets[] = {
      {*weChat_, "weixin", "微信", kWeChatScheme},
      {*friends_, "pengyouquan", "微信朋友圈", kWeChatScheme},
      {*qq_, "qq", "QQ", kQQScheme},
      {*qqZone_, "qqZone", "QQ空间", kQQScheme},
      {*sina_, "weibo", "新浪微博", kWeiboScheme},
  };
  for (const Target& target : targets) {
    target.button.setImgName(target.imgName);
    target.button.setShareName(target.shareName);
  }

  // Reset so that the five probedWidth calls below count this layout only.
  visibleButtons = 0;
  bgView_->setFrame(CGRectMake(0, height, width, kPanelHeight));

  // First row: hidden buttons take no room, visible ones close up from the
  // left.
  double x = 0;
  for (const Target& target : std::span(targets).first(4)) {
    // A zero width puts the next button at the same x. With every app on a 375-point screen the
    // four land at 0, 93.75, 187.5 and 281.25. With only WeChat, the QQ pair collapse at 187.5.
    target.button.setFrame(CGRectMake(x, kFirstRowY, probedWidth(target.scheme), kRowHeight));
    x = target.button.right();
  }
  double sinaWidth = probedWidth(kWeiboScheme);
  // The count reaches 5 only when all five probes said yes; Weibo then opens a second row,
  // otherwise it follows the last first-row button.
  if (visibleButtons == kAllButtons) {
    sina_->setFrame(CGRectMake(0, kSecondRowY, sinaWidth, kRowHeight));
  } else {
    sina_->setFrame(CGRectMake(qqZone_->right(), kFirstRowY, sinaWidth, kRowHeight));
  }

  const double panel = panelHeight();
  bgView_->setFrame(CGRectMake(0, height, width, panel));
  line_->setFrame(CGRectMake(0, sina_->bottom() + kLineGapBelowButtons, width, kLineHeight));
  // Two rows: Weibo's bottom is 180, the line spans 215 to 216, and cancel is 54 tall in a 270
  // panel. One row: the line sits at 125, and cancel runs from 126 to 180.
  cancleBtn_->setFrame(CGRectMake(0, line_->bottom(), width, panel - line_->bottom()));

  // Counted again from zero so the count left behind is the number of shown buttons, 0 to 5, for
  // the slides.
  visibleButtons = 0;
  for (const Target& target : targets) target.button.setHidden(!canOpenURL(target.scheme));
}

bool ShareViewController::canOpenURL(const std::string& url) {
  bool canOpen = UIApplication::sharedApplication().canOpenURL(url);
  if (canOpen) ++visibleButtons;
  return canOpen;
}

void ShareViewController::shareWithType(const std::string& platformType) {
  ShareClient::shared().postSNS({platformType}, shareText_, appIcon_, std::nullopt, reSource_, this,
                                [](const ShareClient::Response& response) {
                                  if (response.responseCode == ShareClient::kResponseCodeSuccess) {
                                    Log::write("分享成功！");
                                  }
                                });
}

void ShareViewController::WeChatShare(UIControl&) { shareWithType("wxsession"); }

void ShareViewController::FriendsShare(UIControl&) { shareWithType("wxtimeline"); }

void ShareViewController::QQShare(UIControl&) { shareWithType("qq"); }

void ShareViewController::QQZoneShare(UIControl&) { shareWithType("qzone"); }

void ShareViewController::SinaShare(UIControl&) { shareWithType("sina"); }

void ShareViewController::didSelectedCancle(UIControl&) { dismissVC(); }

bool ShareViewController::hasOutlets() const {
  return bgView_ && weChat_ && friends_ && qq_ && qqZone_ && sina_ && line_ && cancleBtn_;
}

double ShareViewController::probedWidth(const std::string& scheme) {
  // A quarter of the screen width, so four buttons fill one row.
  return canOpenURL(scheme) ? screenBounds().size.width * 0.25 : 0;
}

double ShareViewController::panelHeight() {
  // Only a count of 5 gives the two-row height.
  return visibleButtons > kAllButtons - 1 ? kTwoRowPanelHeight : kPanelHeight;
}
