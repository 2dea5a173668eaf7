/*
 * Bridges the script layer to sharing and analytics. The constructor binds each exported selector
 * to a member. shareUrl does its invite work on the calling thread, then posts the rest to the
 * main run loop. There presentShareSheet rewrites the share client's default data, loads the sheet
 * from ShareInterface and presents it on the controller getCurrentVC finds, closing any earlier
 * sheet first. timeText, shareNumber, inviteShareURL and percentEncoded build the invite address
 * in turn, and the analytics methods forward to the shared analytics client.
 */
#include "UmengSocialManager.h"

#include <cstdio>
#include <vector>

#include "ShareInterface.h"
#include "ShareViewController.h"
#include "StringEncrypt.h"
#include "UserInfoManager.h"
#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "script/ModuleRegistry.h"
#include "services/AnalyticsClient.h"
#include "services/ShareClient.h"
#include "uikit/InterfaceLoader.h"
#include "uikit/UIApplication.h"
#include "uikit/UIImage.h"
#include "uikit/UIWindow.h"

using platform::AnalyticsClient;
using platform::Dictionary;
using platform::ShareClient;
using platform::ShareData;

BROOKMESH_EXPORT_MODULE(UmengSocialManager)

namespace {

// Appended last to the Weibo text only; the other platforms get title and address in separate
// fields.
constexpr const char* kWeiboMention = "@PellamorCorvana";
// Handed to the share client's own icon sheet, not the app's sheet; qzone is not among these four.
const std::vector<std::string> kTestSharePlatforms = {"wxsession", "wxtimeline", "qq", "sina"};

// RFC 3986 unreserved characters stay; every other byte becomes %XX.
std::string percentEncoded(const std::string& text) {
  // Indexed by a nibble, 0 to 15. For a space, 0x20, c >> 4 picks '2' and c & 0x0F picks '0',
  // giving %20. Each byte of a multi-byte UTF-8 character is encoded on its own, so é (0xC3 0xA9)
  // becomes %C3%A9.
  static const char* const kHex = "0123456789ABCDEF";
  std::string encoded;
  // Iterating as unsigned char keeps bytes above 0x7F positive, so the shift stays within kHex.
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0x0F];
    }
  }
  return encoded;
}

// The controller whose view `view` is, among the root and what it presents.
std::shared_ptr<platform::UIViewController> controllerOfView(const std::shared_ptr<platform::UIViewController>& root,
                                                             const platform::UIView* view) {
  // Walks the presentation chain from the root and returns null once a controller presents nothing
  // and none matched.
  for (auto controller = root; controller; controller = controller->presentedViewController()) {
    // Only controllers whose view is already loaded take part in the comparison.
    if (controller->isViewLoaded() && controller->view().get() == view) return controller;
  }
  return nullptr;
}

}  // namespace

UmengSocialManager::UmengSocialManager() {
  exportShareMethods();
  exportAnalyticsMethods();
}

// Each selector lists its parameters in the same order as the bound member's parameters.
void UmengSocialManager::exportShareMethods() {
  exportMethod("testShare", &UmengSocialManager::testShare);
  exportMethod(
      "shareUrl:(NSString *)title desc:(NSString *)desc url:(NSString *)url logoUrl:(NSString *)logoUrl "
      "invite:(BOOL)invite",
      &UmengSocialManager::shareUrl);
}

void UmengSocialManager::exportAnalyticsMethods() {
  exportMethod("logPageView:(NSString *)pageName seconds:(int)seconds", &UmengSocialManager::logPageView);
  exportMethod("beginLogPageView:(NSString *)pageName", &UmengSocialManager::beginLogPageView);
  exportMethod("endLogPageView:(NSString *)pageName", &UmengSocialManager::endLogPageView);
  exportMethod("eventID:(NSString *)eventId", &UmengSocialManager::eventID);
  exportMethod("eventLabel:(NSString *)eventId label:(NSString *)label", &UmengSocialManager::eventLabel);
  exportMethod("eventAttributes:(NSString *)eventId attributes:(NSDictionary *)attributes",
               &UmengSocialManager::eventAttributes);
  exportMethod("eventAttributesCounter:(NSString *)eventId attributes:(NSDictionary *)attributes counter:(int)number",
               &UmengSocialManager::eventAttributesCounter);
  exportMethod("beginEvent:(NSString *)eventId", &UmengSocialManager::beginEvent);
  exportMethod("endEvent:(NSString *)eventId", &UmengSocialManager::endEvent);
  exportMethod("beginEventLabel:(NSString *)eventId label:(NSString *)label", &UmengSocialManager::beginEventLabel);
  exportMethod("endEventLabel:(NSString *)eventId label:(NSString *)label", &UmengSocialManager::endEventLabel);
  exportMethod(
      "beginEventPrimarykeyAttributes:(NSString *)eventId primarykey:(NSString *)keyName "
      "attributes:(NSDictionary *)attributes",
      &UmengSocialManager::beginEventPrimarykeyAttributes);
  exportMethod("endEventPrimarykey:(NSString *)eventId primarykey:(NSString *)keyName",
               &UmengSocialManager::endEventPrimarykey);
  exportMethod("eventDurations:(NSString *)eventId durations:(int)millisecond", &UmengSocialManager::eventDurations);
  exportMethod("eventLabelDurations:(NSString *)eventId label:(NSString *)label durations:(int)millisecond",
               &UmengSocialManager::eventLabelDurations);
  exportMethod("event:(NSString *)eventId attributes:(NSDictionary *)attributes durations:(int)millisecond",
               &UmengSocialManager::event);
  exportMethod("setLocation:(double)latitude longitude:(double)longitude", &UmengSocialManager::setLocation);
  exportMethod("getConfigParams:(NSString *)key withCallback:(Callback)callback",
               &UmengSocialManager::getConfigParams);
  exportMethod("getConfigParamsWithCallback:(Callback)callback",
               &UmengSocialManager::getConfigParamsWithCallback);
  exportMethod("getAdURLWithCallback:(Callback)callback", &UmengSocialManager::getAdURLWithCallback);
}

// --- Sharing.

void UmengSocialManager::testShare() {
  // UIKit work goes to the main run loop, so this returns before anything shows; with no root
  // controller nothing is shown.
  platform::RunLoop::main().perform([] {
    auto root = appRootViewController();
    if (!root) return;
    ShareClient::shared().presentSnsIconSheetView(root.get(), std::nullopt, kTestShareText, nullptr,
                                                  kTestSharePlatforms, nullptr);
  });
}

void UmengSocialManager::shareUrl(Text title, Text desc, Text url, Text logoUrl, bool invite) {
  // A missing url becomes empty, so an invite share then yields only the query part.
  std::string shareURL = url.value_or("");
  if (invite) {
    std::string inviteCode = UserInfoManager::getInviteCode();
    // The time text makes the share number differ between calls made at different times.
    std::string shareNo = shareNumber(inviteCode, timeText(platform::Clock::now()));
    // With url "P" and invite code "ab c", this gives "P?shareNo=SH…&rCode=ab%20c".
    shareURL = inviteShareURL(shareURL, shareNo, inviteCode);
    // Sent here on the calling thread before the sheet is even loaded, so it goes out even if the
    // main-thread part later returns early.
    sendAppEvent(kShareCompleteEvent, Dictionary{{"shareNo", shareNo}, {"desc", desc.value_or("")}});
  }
  platform::RunLoop::main().perform(
      [title = title.value_or(""), desc = desc.value_or(""), shareURL, logoUrl = logoUrl.value_or("")] {
        presentShareSheet(title, desc, shareURL, logoUrl);
      });
}

void UmengSocialManager::presentShareSheet(const std::string& title, const std::string& desc,
                                           const std::string& shareURL, const std::string& logoUrl) {
  // Returns before touching the default data when the app's window has no root controller.
  if (!appRootViewController()) return;
  auto sheet = platform::InterfaceLoader::load<ShareViewController>(ShareInterface::kName);
  if (!sheet) {
    platform::Log::write("UmengSocialManager: no share sheet to show");
    return;
  }

  ShareClient& client = ShareClient::shared();
  // Starts from the client's current default data, so any field not set below carries over from
  // earlier shares.
  ShareData data = client.defaultData();
  data.wechatSessionData.wxMessageType = ShareData::kWXMessageTypeWeb;
  data.wechatTimelineData.wxMessageType = ShareData::kWXMessageTypeWeb;
  data.wechatSessionData.title = title;
  data.wechatTimelineData.title = title;
  data.qqData.title = title;
  // Title "T", desc "D" and url "U" give "T D U " followed by the mention.
  data.sinaData.shareText = title + " " + desc + " " + shareURL + " " + kWeiboMention;
  data.wechatSessionData.url = shareURL;
  data.wechatTimelineData.url = shareURL;
  data.qqData.url = shareURL;

  // A logo address replaces the icon; the resource then stays in the default
  // data for later shares too.
  std::shared_ptr<platform::UIImage> icon;
  if (!logoUrl.empty()) {
    data.urlResource = platform::ShareUrlResource{platform::ShareUrlResource::kTypeImage, logoUrl};
  } else {
    icon = platform::UIImage::imageNamed(kShareIconName);
  }
  client.setDefaultData(data);

  // Set before presentation so the view, loaded then, makes its URL resource from it; the icon
  // stays null when a logo address is given.
  sheet->setLogoUrl(logoUrl);
  sheet->setAppIcon(icon);
  sheet->setShareText(desc);
  // Over-full-screen keeps the presenter's view visible behind the half-transparent root.
  sheet->setModalPresentationStyle(platform::UIModalPresentationOverFullScreen);

  auto presenter = getCurrentVC();
  // Without a key window the sheet is dropped, though the default data was already rewritten.
  if (!presenter) return;
  // A sheet nobody answered gives way, as if cancelled, so that it does not
  // refuse this share and every later one.
  if (auto unanswered = std::dynamic_pointer_cast<ShareViewController>(presenter->presentedViewController())) {
    unanswered->replacedByLaterShare();
  }
  // Presented without animation; the visible motion is the panel's own slide in viewDidAppear.
  presenter->presentViewController(sheet, false, [] {});
}

std::shared_ptr<platform::UIViewController> UmengSocialManager::appRootViewController() {
  auto* delegate = platform::UIApplication::sharedApplication().delegate();
  if (!delegate || !delegate->window()) return nullptr;
  return delegate->window()->rootViewController();
}

// Windows here have one level and the application lists none besides the
// key window, so the key window is the one to look in.
std::shared_ptr<platform::UIViewController> UmengSocialManager::getCurrentVC() {
  auto window = platform::UIApplication::sharedApplication().keyWindow();
  if (!window) return nullptr;
  const auto& root = window->rootViewController();
  // front() is the rearmost subview; with no subviews the root is returned directly.
  if (!window->subviews().empty()) {
    if (auto controller = controllerOfView(root, window->subviews().front().get())) return controller;
  }
  return root;
}

std::string UmengSocialManager::timeText(double secondsSince1970) {
  char text[64];
  // "%f" writes six decimals, so 1.5 seconds gives "1500.000000"; 64 bytes hold any count below
  // 1e15 with room to spare.
  std::snprintf(text, sizeof text, "%f", secondsSince1970 * 1000.0);
  return text;
}

std::string UmengSocialManager::shareNumber(const std::string& inviteCode, const std::string& timeText) {
  // Any change to the time text's format changes every share number made from it.
  return "SH" + md5(inviteCode + timeText);
}

std::string UmengSocialManager::inviteShareURL(const std::string& url, const std::string& shareNo,
                                               const std::string& inviteCode) {
  // Only the invite code is encoded; url and shareNo are appended as given.
  return url + "?shareNo=" + shareNo + "&rCode=" + percentEncoded(inviteCode);
}

// --- Analytics: pass-throughs.

void UmengSocialManager::logPageView(Text pageName, int seconds) {
  // Missing values from the script layer reach the client still as empty optionals.
  AnalyticsClient::shared().logPageView(pageName, seconds);
}

void UmengSocialManager::beginLogPageView(Text pageName) { AnalyticsClient::shared().beginLogPageView(pageName); }

void UmengSocialManager::endLogPageView(Text pageName) { AnalyticsClient::shared().endLogPageView(pageName); }

void UmengSocialManager::eventID(Text eventId) { AnalyticsClient::shared().event(eventId); }

void UmengSocialManager::eventLabel(Text eventId, Text label) { AnalyticsClient::shared().event(eventId, label); }

void UmengSocialManager::eventAttributes(Text eventId, Attributes attributes) {
  AnalyticsClient::shared().event(eventId, attributes);
}

void UmengSocialManager::eventAttributesCounter(Text eventId, Attributes attributes, int number) {
  AnalyticsClient::shared().event(eventId, attributes, number);
}

void UmengSocialManager::beginEvent(Text eventId) { AnalyticsClient::shared().beginEvent(eventId); }

void UmengSocialManager::endEvent(Text eventId) { AnalyticsClient::shared().endEvent(eventId); }

void UmengSocialManager::beginEventLabel(Text eventId, Text label) {
  AnalyticsClient::shared().beginEvent(eventId, label);
}

void UmengSocialManager::endEventLabel(Text eventId, Text label) { AnalyticsClient::shared().endEvent(eventId, label); }

void UmengSocialManager::beginEventPrimarykeyAttributes(Text eventId, Text keyName, Attributes attributes) {
  AnalyticsClient::shared().beginEventPrimarykey(eventId, keyName, attributes);
}

void UmengSocialManager::endEventPrimarykey(Text eventId, Text keyName) {
  AnalyticsClient::shared().endEventPrimarykey(eventId, keyName);
}

void UmengSocialManager::eventDurations(Text eventId, int millisecond) {
  AnalyticsClient::shared().eventDurations(eventId, millisecond);
}

void UmengSocialManager::eventLabelDurations(Text eventId, Text label, int millisecond) {
  AnalyticsClient::shared().eventDurations(eventId, label, millisecond);
}

void UmengSocialManager::event(Text eventId, Attributes attributes, int millisecond) {
  // Exported as the "event:attributes:durations:" selector, but forwards to the client's duration
  // call with attributes.
  AnalyticsClient::shared().eventDurations(eventId, attributes, millisecond);
}

void UmengSocialManager::setLocation(double latitude, double longitude) {
  AnalyticsClient::shared().setLocation(latitude, longitude);
}

void UmengSocialManager::getConfigParams(Text key, platform::Callback callback) {
  auto value = AnalyticsClient::shared().getConfigParams(key);
  // The callback's single argument is a dictionary holding the value under "param".
  if (value) callback({Dictionary{{"param", *value}}});
}

void UmengSocialManager::getConfigParamsWithCallback(platform::Callback callback) {
  auto params = AnalyticsClient::shared().getConfigParams();
  if (params) callback({Dictionary{{"params", *params}}});
}

void UmengSocialManager::getAdURLWithCallback(platform::Callback callback) {
  auto address = AnalyticsClient::shared().getAdURL();
  if (address) callback({Dictionary{{"adURL", *address}}});
}
