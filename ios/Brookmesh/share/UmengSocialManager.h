// UmengSocialManager: the script layer's module for sharing a web page to
// WeChat, QQ and Weibo, and for the analytics client.
//
// shareUrl writes the per-platform content into the share client's default
// share data and presents the app's share sheet (ShareViewController) over
// the current screen; the sheet posts. For an invite share it first makes a
// share number from the stored invite code and the time, appends it and the
// invite code to the page address, and sends the app event "ShareComplete"
// before the sheet shows. A share sheet still on screen from an earlier share
// is closed as cancelled before the new one shows (ShareViewController::
// replacedByLaterShare). UIKit and the share client are used on the main
// thread only: the exported methods hand that work over and return.
//
// The analytics methods pass their arguments unchanged to the analytics
// client from the module's queue; the three reading methods call back only
// when the client has something to give.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/Value.h"
#include "script/BridgeModule.h"
#include "script/Callback.h"
#include "uikit/UIViewController.h"

class UmengSocialManager : public platform::BridgeModule {
 public:
  using Text = std::optional<std::string>;
  using Attributes = std::optional<platform::Dictionary>;

  static constexpr const char* kShareCompleteEvent = "ShareComplete";
  static constexpr const char* kShareIconName = "ShareIcon";
  static constexpr const char* kTestShareText = "Test Umeng Share";

  UmengSocialManager();

  // Exported share methods: "testShare", "shareUrl".
  void testShare();
  void shareUrl(Text title, Text desc, Text url, Text logoUrl, bool invite);

  // The view controller the sheet is presented on: the controller of the key
  // window's rearmost subview, else the window's root view controller; null
  // without a key window.
  static std::shared_ptr<platform::UIViewController> getCurrentVC();

  // The current time in milliseconds since 1970, as "%f" writes it.
  static std::string timeText(double secondsSince1970);
  // "SH" and the upper-case MD5 digest of the invite code joined with the
  // time text: 34 characters.
  static std::string shareNumber(const std::string& inviteCode, const std::string& timeText);
  // `url` with "?shareNo=" and "&rCode=" appended; the invite code is
  // percent-encoded so that it stays one query value.
  static std::string inviteShareURL(const std::string& url, const std::string& shareNo, const std::string& inviteCode);

  // Set and called by nothing in the app; kept for the script runtime's
  // view-module convention.
  const std::function<void()>& onChange() const { return onChange_; }
  void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

  // Exported analytics methods, named as the script layer calls them.
  void logPageView(Text pageName, int seconds);
  void beginLogPageView(Text pageName);
  void endLogPageView(Text pageName);
  void eventID(Text eventId);
  void eventLabel(Text eventId, Text label);
  void eventAttributes(Text eventId, Attributes attributes);
  void eventAttributesCounter(Text eventId, Attributes attributes, int number);
  void beginEvent(Text eventId);
  void endEvent(Text eventId);
  void beginEventLabel(Text eventId, Text label);
  void endEventLabel(Text eventId, Text label);
  void beginEventPrimarykeyAttributes(Text eventId, Text keyName, Attributes attributes);
  void endEventPrimarykey(Text eventId, Text keyName);
  void eventDurations(Text eventId, int millisecond);
  void eventLabelDurations(Text eventId, Text label, int millisecond);
  void event(Text eventId, Attributes attributes, int millisecond);
  void setLocation(double latitude, double longitude);
  // Call back with [{"param": value}], [{"params": all}] or [{"adURL":
  // address}]; not at all when the client has none.
  void getConfigParams(Text key, platform::Callback callback);
  void getConfigParamsWithCallback(platform::Callback callback);
  void getAdURLWithCallback(platform::Callback callback);

 private:
  void exportShareMethods();
  void exportAnalyticsMethods();
  // The main-thread part of shareUrl.
  static void presentShareSheet(const std::string& title, const std::string& desc, const std::string& shareURL,
                                const std::string& logoUrl);
  static std::shared_ptr<platform::UIViewController> appRootViewController();

  std::function<void()> onChange_;
};
