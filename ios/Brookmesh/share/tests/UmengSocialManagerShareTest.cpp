/*
 * Tests cover UmengSocialManager's sharing: the helpers that build time text, share numbers and
 * invite addresses, and the exported shareUrl, testShare and getCurrentVC inside a launched app.
 * shareUrl writes ShareClient's default ShareData and has the current controller present a
 * ShareViewController on the main run loop, so tests wait for the presented sheet before checking
 * it. An invite share adds a share number and the user's invite code to the address and sends a
 * ShareComplete event to the script layer. TearDown invalidates any script bridge before the app
 * fixture tears down.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "app/tests/AppTestSupport.h"
#include "share/ShareViewController.h"
#include "StringEncrypt.h"
#include "share/UmengSocialManager.h"
#include "UserInfoManager.h"
#include "foundation/Json.h"
#include "script/ExportedMethod.h"
#include "script/RootView.h"
#include "uikit/UIWindow.h"

using platform::Array;
using platform::Dictionary;
using platform::RunLoop;
using platform::ShareClient;
using platform::ShareData;
using platform::Value;

namespace {

bool isShareNumber(const std::string& text) {
  // A share number is "SH" plus 32 uppercase hex digits, 34 characters in all: the prefix on an
  // MD5 digest in hex.
  if (text.size() != 34 || !text.starts_with("SH")) return false;
  return text.find_first_not_of("0123456789ABCDEF", 2) == std::string::npos;
}

TEST(UmengSocialManagerTextTest, TimeTextShareNumberAndInviteURL) {
  // timeText turns seconds into milliseconds printed with six decimals, e.g. 1.5 gives
  // "1500.000000".
  EXPECT_EQ(UmengSocialManager::timeText(1.5), "1500.000000");
  EXPECT_EQ(UmengSocialManager::timeText(1700000000.5), "1700000000500.000000");

  // The invite code comes first, without a separator; none digests the time
  // alone.
  std::string time = "1700000000500.000000";
  EXPECT_EQ(UmengSocialManager::shareNumber("AB12", time), "SH" + md5("AB12" + time));
  EXPECT_EQ(UmengSocialManager::shareNumber("", time), "SH" + md5(time));
  // Every code, empty or non-ASCII, must still give a well-formed number, since only its digest
  // appears.
  for (const char* code : {"", "AB12", "邀请码&x=1"}) {
    EXPECT_TRUE(isShareNumber(UmengSocialManager::shareNumber(code, time))) << code;
  }

  struct Case {
    const char* url;
    const char* inviteCode;
    const char* expected;
  };
  // The "?shareNo=…&rCode=…" suffix is appended to whatever address is given. The code is
  // percent-encoded as UTF-8, e.g. & to %26, = to %3D, # to %23, a space to %20, while -, _, . and
  // ~ pass unchanged.
  const Case cases[] = {
      {"http://127.0.0.1/p", "AB12", "http://127.0.0.1/p?shareNo=SHX&rCode=AB12"},
      {"http://127.0.0.1/p?from=app", "AB12", "http://127.0.0.1/p?from=app?shareNo=SHX&rCode=AB12"},
      {"http://127.0.0.1/p", "", "http://127.0.0.1/p?shareNo=SHX&rCode="},
      {"", "a-b_c.d~e", "?shareNo=SHX&rCode=a-b_c.d~e"},
      // A code cannot add parameters or a fragment of its own.
      {"http://127.0.0.1/p", "x&admin=1#top", "http://127.0.0.1/p?shareNo=SHX&rCode=x%26admin%3D1%23top"},
      {"http://127.0.0.1/p", "码 1", "http://127.0.0.1/p?shareNo=SHX&rCode=%E7%A0%81%201"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UmengSocialManager::inviteShareURL(c.url, "SHX", c.inviteCode), c.expected);
  }
}

class UmengShareTest : public apptest::AppTest {
 protected:
  void TearDown() override {
    if (scriptView_) scriptView_->bridge()->invalidate();
    scriptView_.reset();
    apptest::AppTest::TearDown();
  }

  void callExported(const std::string& scriptName, Array values = {}) {
    const platform::ExportedMethod* method = module_.methodNamed(scriptName);
    ASSERT_NE(method, nullptr) << scriptName;
    platform::ExportedMethod::Arguments arguments;
    arguments.values = std::move(values);
    // The callback list is sized to the method's parameter count so every callback slot exists
    // even when the test ignores the answer.
    arguments.callbacks.resize(method->parameterCount());
    method->invoke(module_, arguments);
  }

  static std::shared_ptr<platform::UIViewController> appRoot(const std::shared_ptr<AppDelegate>& app) {
    return app->window()->rootViewController();
  }

  // The sheet the app's root controller presents once the main thread has
  // run the share's step.
  static std::shared_ptr<ShareViewController> waitForSheet(const std::shared_ptr<AppDelegate>& app) {
    // Waits up to apptest::kTimeout; if nothing is presented, or the presented controller is not a
    // sheet, the cast yields null.
    RunLoop::main().runUntil([&] { return appRoot(app)->presentedViewController() != nullptr; }, apptest::kTimeout);
    return std::dynamic_pointer_cast<ShareViewController>(appRoot(app)->presentedViewController());
  }

  static void drainMainRunLoop() {
    bool drained = false;
    RunLoop::main().perform([&] { drained = true; });
    RunLoop::main().runUntil([&] { return drained; }, apptest::kTimeout);
  }

  UmengSocialManager module_;
  std::shared_ptr<platform::RootView> scriptView_;
};

TEST_F(UmengShareTest, PlainShareWritesTheShareDataAndPresentsTheSheet) {
  auto app = launch();
  // Arguments are title, description, address, logo address (null here) and the invite flag.
  callExported("shareUrl", {"Title", "Desc", "http://127.0.0.1/page", Value(), false});
  auto sheet = waitForSheet(app);
  ASSERT_TRUE(sheet);

  ShareData data = ShareClient::shared().defaultData();
  for (const ShareData::WechatData* wechat : {&data.wechatSessionData, &data.wechatTimelineData}) {
    EXPECT_EQ(wechat->wxMessageType, ShareData::kWXMessageTypeWeb);
    EXPECT_EQ(wechat->title, "Title");
    EXPECT_EQ(wechat->url, "http://127.0.0.1/page");
  }
  EXPECT_EQ(data.qqData.title, "Title");
  EXPECT_EQ(data.qqData.url, "http://127.0.0.1/page");
  // The sina text joins title, description and address with spaces, then appends a fixed mention.
  EXPECT_EQ(data.sinaData.shareText, "Title Desc http://127.0.0.1/page @PellamorCorvana");
  EXPECT_FALSE(data.urlResource);

  // Without a logo the sheet gets the bundled icon, and the description becomes its share text.
  EXPECT_EQ(sheet->logoUrl(), "");
  EXPECT_TRUE(sheet->appIcon());  // "ShareIcon"
  EXPECT_EQ(sheet->shareText(), "Desc");
  EXPECT_EQ(sheet->modalPresentationStyle(), platform::UIModalPresentationOverFullScreen);
  EXPECT_TRUE(sheet->isAppeared());
  // A plain share sends no ShareComplete event.
  EXPECT_EQ(log_.count("ShareComplete"), 0);
}

TEST_F(UmengShareTest, LogoAddressStaysInTheShareDataThroughALaterShareWithout) {
  auto app = launch();
  callExported("shareUrl", {"First", "One", "http://127.0.0.1/1", "http://127.0.0.1/logo.png", false});
  auto first = waitForSheet(app);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->logoUrl(), "http://127.0.0.1/logo.png");
  // With a logo address the sheet carries it and sets no app icon.
  EXPECT_FALSE(first->appIcon());
  ASSERT_TRUE(first->reSource());
  EXPECT_EQ(first->reSource()->url, "http://127.0.0.1/logo.png");
  // Dismissing without animation frees the root so the next share can present at once.
  first->dismissViewControllerAnimated(false);

  // A null description gives empty share text. The empty logo brings the icon back on the sheet,
  // while ShareData keeps the earlier url resource.
  callExported("shareUrl", {"Second", Value(), "http://127.0.0.1/2", "", false});
  auto second = waitForSheet(app);
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->logoUrl(), "");
  EXPECT_TRUE(second->appIcon());
  EXPECT_EQ(second->shareText(), "");
  ShareData data = ShareClient::shared().defaultData();
  EXPECT_EQ(data.qqData.title, "Second");
  ASSERT_TRUE(data.urlResource);
  EXPECT_EQ(data.urlResource->resourceType, platform::ShareUrlResource::kTypeImage);
  EXPECT_EQ(data.urlResource->url, "http://127.0.0.1/logo.png");
}

// Nobody answers a sheet here: each later share closes the one on screen as
// cancelled and shows its own, also while the cancelled sheet's slide-out
// has still to end.
TEST_F(UmengShareTest, LaterShareReplacesAnUnansweredSheet) {
  auto app = launch();
  callExported("shareUrl", {"First", "One", "http://127.0.0.1/1", Value(), false});
  auto first = waitForSheet(app);
  ASSERT_TRUE(first);

  callExported("shareUrl", {"Second", "Two", "http://127.0.0.1/2", Value(), false});
  // Draining lets the step that the second share queued replace the first sheet.
  drainMainRunLoop();
  auto second = std::dynamic_pointer_cast<ShareViewController>(appRoot(app)->presentedViewController());
  ASSERT_TRUE(second);
  ASSERT_NE(second, first);
  EXPECT_EQ(second->shareText(), "Two");
  EXPECT_TRUE(second->isAppeared());
  EXPECT_FALSE(first->isAppeared());
  EXPECT_EQ(first->presentingViewController(), nullptr);
  EXPECT_FALSE(first->view()->superview());
  // The replace line is logged once per replaced sheet, with no warning about a presentation in
  // progress.
  EXPECT_EQ(log_.count(ShareViewController::kReplacedLine), 1);
  EXPECT_EQ(log_.count("while a presentation is in progress"), 0);

  // A cancel whose slide is under way when a third share comes: the slide's
  // end must not close the third sheet.
  second->dismissVC();
  callExported("shareUrl", {"Third", "Three", "http://127.0.0.1/3", Value(), false});
  drainMainRunLoop();
  auto third = std::dynamic_pointer_cast<ShareViewController>(appRoot(app)->presentedViewController());
  ASSERT_TRUE(third);
  ASSERT_NE(third, second);
  bool slideEnded = false;
  // An animation of the same duration started after the cancel serves as a marker that the pending
  // slide-out has ended.
  platform::UIView::animate(ShareViewController::kSlideDuration, nullptr, [&](bool) { slideEnded = true; });
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return slideEnded; }, apptest::kTimeout));
  drainMainRunLoop();
  EXPECT_EQ(appRoot(app)->presentedViewController(), third);
  EXPECT_TRUE(third->isAppeared());
  // Replacing the cancelled second sheet counts as a second replacement, and ShareData holds the
  // third share's title.
  EXPECT_EQ(log_.count(ShareViewController::kReplacedLine), 2);
  EXPECT_EQ(ShareClient::shared().defaultData().qqData.title, "Third");
}

// The script layer calls the module and hears "ShareComplete"; the event's
// share number is the one in the shared address.
TEST_F(UmengShareTest, InviteShareFromTheScriptLayerSendsTheShareNumber) {
  auto app = launch();
  // The invite code contains '&', so the address must show it as %26.
  UserInfoManager::setUserInfo("u1", "token", "AB&1");
  const std::string bundle = root_.path() + "/share.jsbundle";
  // The script logs every ShareComplete body as JSON, then on start calls shareUrl with a null
  // description, no logo and the invite flag set.
  std::ofstream(bundle) << R"JS(
Bridge.addListener('ShareComplete', function (body) { console.log('event ShareComplete ' + JSON.stringify(body)); });
Bridge.registerApp('Brookmesh', function () {
  Bridge.modules.UmengSocialManager.shareUrl('Invite', null, 'http://127.0.0.1/invite?from=app', null, true);
});
)JS";
  scriptView_ = std::make_shared<platform::RootView>(platform::Bridge::create(bundle, nullptr, {}), "Brookmesh",
                                                     Dictionary());
  ASSERT_TRUE(waitForLog("[JS] event ShareComplete "));
  auto sheet = waitForSheet(app);
  ASSERT_TRUE(sheet);

  std::optional<Value> body;
  for (const auto& line : log_.lines()) {
    auto at = line.find("[JS] event ShareComplete ");
    // 25 is the length of the "[JS] event ShareComplete " prefix, so substr keeps only the JSON
    // body; the last matching line wins.
    if (at != std::string::npos) body = platform::Json::parse(line.substr(at + 25));
  }
  ASSERT_TRUE(body && body->isDictionary());
  std::string shareNo = (*body)["shareNo"].text();
  EXPECT_TRUE(isShareNumber(shareNo)) << shareNo;
  // A null description is reported in the event as empty text.
  EXPECT_EQ((*body)["desc"], Value(""));

  std::string expectedURL = "http://127.0.0.1/invite?from=app?shareNo=" + shareNo + "&rCode=AB%261";
  ShareData data = ShareClient::shared().defaultData();
  EXPECT_EQ(data.wechatSessionData.url, expectedURL);
  EXPECT_EQ(data.wechatTimelineData.url, expectedURL);
  EXPECT_EQ(data.qqData.url, expectedURL);
  // The empty description leaves two spaces between title and address in the sina text.
  EXPECT_EQ(data.sinaData.shareText, "Invite  " + expectedURL + " @PellamorCorvana");
}

TEST_F(UmengShareTest, WithoutAWindowNothingIsShownAndNothingWritten) {
  // No app launched: no delegate window, no bridge for the event.
  UserInfoManager::setUserInfo("u1", "token", "");
  // Both calls run with no window, and the drain gives any queued step its turn before the checks.
  callExported("shareUrl", {"Title", "Desc", "http://127.0.0.1/page", "http://127.0.0.1/logo.png", true});
  callExported("testShare");
  drainMainRunLoop();
  ShareData data = ShareClient::shared().defaultData();
  EXPECT_EQ(data.qqData.title, "");
  EXPECT_FALSE(data.urlResource);
  EXPECT_TRUE(ShareClient::shared().calls("presentSnsIconSheetView").empty());
  EXPECT_EQ(UmengSocialManager::getCurrentVC(), nullptr);
}

TEST_F(UmengShareTest, TestShareOpensTheClientsOwnSheet) {
  launch();
  callExported("testShare");
  drainMainRunLoop();
  auto calls = ShareClient::shared().calls("presentSnsIconSheetView");
  ASSERT_EQ(calls.size(), 1u);
  // testShare opens the client's own sheet with fixed arguments, including the platforms
  // wxsession, wxtimeline, qq and sina.
  EXPECT_EQ(calls[0].arguments, (Array{true, Value(), "Test Umeng Share", false,
                                       Array{"wxsession", "wxtimeline", "qq", "sina"}, false}));
}

TEST_F(UmengShareTest, CurrentControllerIsTheOneOfTheKeyWindowsRearmostView) {
  auto app = launch();
  EXPECT_EQ(UmengSocialManager::getCurrentVC(), appRoot(app));

  // A presented sheet lies in front of the root's view: the root stays the
  // presenter.
  callExported("shareUrl", {"Title", "Desc", "http://127.0.0.1/page", Value(), false});
  ASSERT_TRUE(waitForSheet(app));
  EXPECT_EQ(UmengSocialManager::getCurrentVC(), appRoot(app));

  // A key window whose rearmost view belongs to no controller answers with
  // its root controller.
  auto window = std::make_shared<platform::UIWindow>(platform::CGRectMake(0, 0, 100, 100));
  auto root = std::make_shared<platform::UIViewController>();
  // The plain view is added before the root is set, so it stays the rearmost subview in front of
  // which the root's view is placed.
  window->addSubview(std::make_shared<platform::UIView>());
  window->setRootViewController(root);
  window->makeKeyAndVisible();
  EXPECT_EQ(UmengSocialManager::getCurrentVC(), root);
}

}  // namespace
