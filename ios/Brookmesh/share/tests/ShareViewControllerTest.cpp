/*
 * Tests drive ShareViewController through its loaded interface: its layout for each set of
 * installed app schemes, its state after loading, its slide in and out, and what its buttons post
 * to ShareClient. The fixture copies the app bundle into a temporary device root and makes it the
 * main bundle. It resets the shared application and ShareClient around every test, so each test
 * starts with nothing presented and no recorded client calls. installApps must run before
 * loadSheet for the layout to see the schemes. Timing tests switch to a manual Clock and advance
 * it past the slide before waiting for dismissal.
 */
#include "share/ShareViewController.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "share/ShareInterface.h"
#include "foundation/Bundle.h"
#include "foundation/Clock.h"
#include "foundation/Files.h"
#include "foundation/RunLoop.h"
#include "services/ShareClient.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDeviceRoot.h"
#include "uikit/InterfaceLoader.h"
#include "uikit/UIApplication.h"
#include "uikit/UIScreen.h"
#include "uikit/UIWindow.h"

using namespace platform;

namespace {

constexpr double kTimeout = 60;
// W and H are read once, when statics are initialised, from the main screen's bounds, and every
// expected frame below is built from them.
const double W = UIScreen::mainScreen().bounds().size.width;
const double H = UIScreen::mainScreen().bounds().size.height;

class ShareSheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string bundle = root_.path() + "/Brookmesh.app";
    // The sheet's interface and icon images then resolve against a bundle inside the temp root,
    // which Bundle::setMain makes the one that loads use.
    std::filesystem::copy(BROOKMESH_APP_BUNDLE_SOURCE, bundle, std::filesystem::copy_options::recursive);
    Bundle::setMain(bundle);
    UIApplication::sharedApplication().reset();
    ShareClient::shared().resetForTesting();
  }
  void TearDown() override {
    window_.reset();
    UIApplication::sharedApplication().reset();
    ShareClient::shared().resetForTesting();
    // The main bundle and the clock are process-wide, so leaving them set would carry this test's
    // bundle path and manual time into the next test.
    Bundle::setMain("");
    Clock::useReal();
  }

  void installApps(const std::string& schemes) {
    // schemes is pasted as it stands into a JSON array, so callers pass already-quoted,
    // comma-separated names, and "" gives an empty array, meaning no apps installed.
    ASSERT_TRUE(Files::writeAtomically(root_.path() + "/device.json", "{\"installedSchemes\": [" + schemes + "]}"));
  }

  static std::shared_ptr<ShareViewController> loadSheet(const std::string& logoUrl = "") {
    // Returns null if the interface fails to load. Otherwise the logo address is set before
    // loadViewIfNeeded so view loading sees it, and the empty default still goes through
    // setLogoUrl.
    auto sheet = InterfaceLoader::load<ShareViewController>(ShareInterface::kName);
    if (sheet) {
      sheet->setLogoUrl(logoUrl);
      sheet->loadViewIfNeeded();
    }
    return sheet;
  }

  // A key window whose root controller presents `sheet` as the share module
  // does.
  void present(const std::shared_ptr<ShareViewController>& sheet) {
    window_ = std::make_shared<UIWindow>(UIScreen::mainScreen().bounds());
    presenter_ = std::make_shared<UIViewController>();
    window_->setRootViewController(presenter_);
    window_->makeKeyAndVisible();
    // The over-full-screen style is set before presenting, the same style the module tests expect
    // from a real share.
    sheet->setModalPresentationStyle(UIModalPresentationOverFullScreen);
    presenter_->presentViewController(sheet, false, [] {});
  }

  bool waitForDismissal() {
    // Returns false if the sheet is still presented after kTimeout (60) seconds of waiting.
    return RunLoop::main().runUntil([&] { return presenter_->presentedViewController() == nullptr; }, kTimeout);
  }

  // Lets every block already queued on the main run loop run.
  static void drainMainRunLoop() {
    // The marker block is queued behind everything already on the main loop, so once it sets
    // drained all earlier blocks have run; blocks those queue may still be pending.
    bool drained = false;
    RunLoop::main().perform([&] { drained = true; });
    RunLoop::main().runUntil([&] { return drained; }, kTimeout);
  }

  testsupport::TempDeviceRoot root_;
  testsupport::LogCapture log_;
  std::shared_ptr<UIWindow> window_;
  std::shared_ptr<UIViewController> presenter_;
};

TEST_F(ShareSheetTest, LayoutFollowsTheInstalledApps) {
  struct Case {
    const char* schemes;
    std::vector<CGRect> frames;  // weChat, friends, qq, qqZone, sina
    std::vector<bool> hidden;
    double panel;
  };
  // q is a quarter of the screen width: four buttons per row, each q wide and 60 high, with rows
  // at y 30 and y 120.
  const double q = W / 4;
  // Hidden buttons keep y 30 and height 60 but get zero width at the x where the next visible one
  // would start. With weixin and mqqapi only, the four fill row one, sina has zero width at x = W,
  // and the panel is 180. Adding sinaweibo puts sina on a second row at y 120 and grows the panel
  // by 90 to 270.
  const Case cases[] = {
      {R"("weixin", "mqqapi", "sinaweibo")",
       {CGRectMake(0, 30, q, 60), CGRectMake(q, 30, q, 60), CGRectMake(2 * q, 30, q, 60), CGRectMake(3 * q, 30, q, 60),
        CGRectMake(0, 120, q, 60)},
       {false, false, false, false, false},
       270},
      {R"("weixin", "mqqapi")",
       {CGRectMake(0, 30, q, 60), CGRectMake(q, 30, q, 60), CGRectMake(2 * q, 30, q, 60), CGRectMake(3 * q, 30, q, 60),
        CGRectMake(W, 30, 0, 60)},
       {false, false, false, false, true},
       180},
      {R"("weixin", "sinaweibo")",
       {CGRectMake(0, 30, q, 60), CGRectMake(q, 30, q, 60), CGRectMake(2 * q, 30, 0, 60), CGRectMake(2 * q, 30, 0, 60),
        CGRectMake(2 * q, 30, q, 60)},
       {false, false, true, true, false},
       180},
      {R"("mqqapi", "sinaweibo")",
       {CGRectMake(0, 30, 0, 60), CGRectMake(0, 30, 0, 60), CGRectMake(0, 30, q, 60), CGRectMake(q, 30, q, 60),
        CGRectMake(2 * q, 30, q, 60)},
       {true, true, false, false, false},
       180},
      {R"("sinaweibo")",
       {CGRectMake(0, 30, 0, 60), CGRectMake(0, 30, 0, 60), CGRectMake(0, 30, 0, 60), CGRectMake(0, 30, 0, 60),
        CGRectMake(0, 30, q, 60)},
       {true, true, true, true, false},
       180},
      {R"("mqqapi")",
       {CGRectMake(0, 30, 0, 60), CGRectMake(0, 30, 0, 60), CGRectMake(0, 30, q, 60), CGRectMake(q, 30, q, 60),
        CGRectMake(2 * q, 30, 0, 60)},
       {true, true, false, false, true},
       180},
      {"",
       {CGRectMake(0, 30, 0, 60), CGRectMake(0, 30, 0, 60), CGRectMake(0, 30, 0, 60), CGRectMake(0, 30, 0, 60),
        CGRectMake(0, 30, 0, 60)},
       {true, true, true, true, true},
       180},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.schemes);
    installApps(c.schemes);
    auto sheet = loadSheet();
    ASSERT_TRUE(sheet);
    std::vector<std::shared_ptr<ShareButton>> buttons = {sheet->weChat(), sheet->friends(), sheet->qq(),
                                                         sheet->qqZone(), sheet->sina()};
    // visible counts the expected unhidden buttons; visibleShareButtonCount is a class-level
    // count, checked right after each load.
    int visible = 0;
    for (size_t i = 0; i < buttons.size(); ++i) {
      EXPECT_EQ(buttons[i]->frame(), c.frames[i]) << "button " << i;
      EXPECT_EQ(buttons[i]->isHidden(), c.hidden[i]) << "button " << i;
      visible += c.hidden[i] ? 0 : 1;
    }
    EXPECT_EQ(ShareViewController::visibleShareButtonCount(), visible);
    // Before presenting, bgView sits just below the screen at y = H, and its height is the
    // panel's.
    EXPECT_EQ(sheet->bgView()->frame(), CGRectMake(0, H, W, c.panel));
    // The bottom 55 points of the panel hold a 1-point line and a 54-point cancel button, e.g.
    // panel 270 gives the line at 215 and the button at 216.
    double lineY = c.panel - 55;
    EXPECT_EQ(sheet->line()->frame(), CGRectMake(0, lineY, W, 1));
    EXPECT_EQ(sheet->cancleBtn()->frame(), CGRectMake(0, lineY + 1, W, 54));
  }
}

TEST_F(ShareSheetTest, LoadingDimsTheScreenNamesTheButtonsAndMakesTheResource) {
  installApps(R"("weixin")");
  auto sheet = loadSheet("http://127.0.0.1/logo.png");
  ASSERT_TRUE(sheet);
  // Loading gives the root view a half-transparent black background and makes it bgView's parent.
  EXPECT_EQ(sheet->view()->backgroundColor(), UIColor(0, 0, 0, 0.5));
  EXPECT_EQ(sheet->bgView()->superview(), sheet->view().get());
  EXPECT_EQ(sheet->weChat()->imgName(), "weixin");
  EXPECT_EQ(sheet->weChat()->shareName(), "微信");
  EXPECT_EQ(sheet->friends()->shareName(), "微信朋友圈");
  EXPECT_EQ(sheet->qqZone()->imgName(), "qqZone");
  EXPECT_EQ(sheet->sina()->shareName(), "新浪微博");
  // The logo address becomes an image-type url resource as soon as the sheet loads.
  ASSERT_TRUE(sheet->reSource());
  EXPECT_EQ(sheet->reSource()->resourceType, ShareUrlResource::kTypeImage);
  EXPECT_EQ(sheet->reSource()->url, "http://127.0.0.1/logo.png");

  // The icons are the app's own resources.
  sheet->view()->layoutIfNeeded();
  EXPECT_TRUE(sheet->weChat()->icon()->image());

  // An empty address still makes a resource.
  auto plain = loadSheet("");
  ASSERT_TRUE(plain && plain->reSource());
  EXPECT_EQ(plain->reSource()->url, "");
}

TEST_F(ShareSheetTest, SlidesInAndTheCancelButtonClosesAfterTheSlide) {
  installApps(R"("weixin", "mqqapi", "sinaweibo")");
  // With the clock stopped, a slide animation can only finish when Clock::advance moves time on.
  Clock::useManual(1'700'000'000);
  auto sheet = loadSheet();
  ASSERT_TRUE(sheet);
  present(sheet);
  // Presenting slides bgView up so its whole 270-point height rests on the bottom edge.
  EXPECT_EQ(sheet->bgView()->frame(), CGRectMake(0, H - 270, W, 270));

  // Cancel sets the panel's off-screen frame at once, but dismissal waits for the slide's
  // completion.
  sheet->cancleBtn()->sendActionsForControlEvents(UIControlEventTouchUpInside);
  EXPECT_EQ(sheet->bgView()->frame(), CGRectMake(0, H, W, 270));
  drainMainRunLoop();
  EXPECT_EQ(presenter_->presentedViewController(), sheet);  // the slide has not ended
  // Advancing 0.2 seconds lets the slide complete, and only then is the sheet dismissed.
  Clock::advance(0.2);
  EXPECT_TRUE(waitForDismissal());
}

TEST_F(ShareSheetTest, TapOnTheDimmedAreaClosesTapOnAShareButtonPosts) {
  installApps(R"("weixin")");
  auto sheet = loadSheet();
  ASSERT_TRUE(sheet);
  sheet->setShareText("a page");
  present(sheet);
  EXPECT_EQ(sheet->bgView()->frame(), CGRectMake(0, H - 180, W, 180));

  // On the WeChat button: a post, and the sheet stays.
  CGPoint onWeChat = sheet->weChat()->convertPointToView(CGPointMake(10, 10), window_.get());
  EXPECT_TRUE(window_->sendTap(onWeChat));
  // The post completes later on the main loop; the success text reaches the log only after the
  // client answers.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return log_.contains("分享成功！"); }, kTimeout));
  auto posts = ShareClient::shared().calls("postSNS");
  ASSERT_EQ(posts.size(), 1u);
  // The first postSNS argument is the platform list, wxsession for this button.
  EXPECT_EQ(posts[0].arguments[0], Value(Array{"wxsession"}));
  EXPECT_EQ(presenter_->presentedViewController(), sheet);

  // On the dimmed area above the panel: the sheet closes.
  EXPECT_TRUE(window_->sendTap(CGPointMake(W / 2, 100)));
  EXPECT_TRUE(waitForDismissal());
}

TEST_F(ShareSheetTest, PostCarriesTheSheetsContentAndLogsOnlySuccess) {
  installApps(R"("weixin", "mqqapi")");
  auto sheet = loadSheet("http://127.0.0.1/logo.png");
  ASSERT_TRUE(sheet);
  sheet->setShareText("look");
  sheet->setAppIcon(UIImage::imageNamed("ShareIcon"));
  ASSERT_TRUE(sheet->appIcon());

  struct Case {
    // action points to a ShareViewController member taking a UIControl; the cancel button is
    // passed in only as the sender.
    void (ShareViewController::*action)(UIControl&);
    const char* platform;
    int code;
  };
  // Sina's post answers 510 and the others 200, and only an answer of 200 logs the success text.
  const Case cases[] = {
      {&ShareViewController::WeChatShare, "wxsession", 200},  {&ShareViewController::FriendsShare, "wxtimeline", 200},
      {&ShareViewController::QQShare, "qq", 200},             {&ShareViewController::QQZoneShare, "qzone", 200},
      {&ShareViewController::SinaShare, "sina", 510},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.platform);
    // Resetting per case keeps posts to this case's single call, and the fresh LogCapture limits
    // the log check the same way.
    ShareClient::shared().resetForTesting();
    testsupport::LogCapture log;
    ((*sheet).*c.action)(*sheet->cancleBtn());
    drainMainRunLoop();
    auto posts = ShareClient::shared().calls("postSNS");
    ASSERT_EQ(posts.size(), 1u);
    const Array& a = posts[0].arguments;
    EXPECT_EQ(a[0], Value(Array{c.platform}));
    // Argument 2 says whether an icon is set, 3 carries the location, and 4 the resource
    // serialised as a dictionary with resourceType 1 and the logo url.
    EXPECT_EQ(a[2], Value(true));   // the icon
    EXPECT_TRUE(a[3].isNull());     // no location
    EXPECT_EQ(a[4], Value(Dictionary{{"resourceType", 1}, {"url", "http://127.0.0.1/logo.png"}}));
    EXPECT_EQ(a[5], Value(true));   // presented on the sheet
    EXPECT_EQ(a[6], Value(c.code));
    EXPECT_EQ(log.contains("分享成功！"), c.code == 200);
  }
}

TEST_F(ShareSheetTest, SheetWithNoAppsStillSlidesAndCloses) {
  installApps("");
  Clock::useManual(1'700'000'000);
  auto sheet = loadSheet();
  ASSERT_TRUE(sheet);
  present(sheet);
  // With no schemes the count is zero, yet the panel keeps its 180-point height.
  EXPECT_EQ(ShareViewController::visibleShareButtonCount(), 0);
  EXPECT_EQ(sheet->bgView()->frame(), CGRectMake(0, H - 180, W, 180));
  // dismissVC is the cancel path called directly, so it still waits for the slide.
  sheet->dismissVC();
  Clock::advance(0.2);
  EXPECT_TRUE(waitForDismissal());
}

}  // namespace
