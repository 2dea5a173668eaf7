// UIApplicationDelegate: the callbacks the application object makes on its
// delegate. Every one has a default that does nothing (or answers as the
// platform does when a delegate leaves it out).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "foundation/Error.h"
#include "foundation/Value.h"

namespace platform {

class UIApplication;
class UIWindow;

// The launch options key under which a remote notification that started the
// app arrives, and the one of a URL that started it.
inline constexpr const char* UIApplicationLaunchOptionsRemoteNotificationKey =
    "UIApplicationLaunchOptionsRemoteNotificationKey";
inline constexpr const char* UIApplicationLaunchOptionsURLKey = "UIApplicationLaunchOptionsURLKey";

enum UIBackgroundFetchResult {
  UIBackgroundFetchResultNewData = 0,
  UIBackgroundFetchResultNoData = 1,
  UIBackgroundFetchResultFailed = 2,
};

class UIApplicationDelegate {
 public:
  virtual ~UIApplicationDelegate() = default;

  // The app's window, for code that needs it without knowing the delegate's
  // class; none by default.
  virtual std::shared_ptr<UIWindow> window() const { return nullptr; }

  virtual bool didFinishLaunchingWithOptions(UIApplication&, const Dictionary& /*launchOptions*/) { return true; }
  virtual void applicationDidBecomeActive(UIApplication&) {}
  virtual void applicationWillResignActive(UIApplication&) {}
  virtual void applicationDidEnterBackground(UIApplication&) {}
  virtual void applicationWillEnterForeground(UIApplication&) {}
  virtual void applicationWillTerminate(UIApplication&) {}

  // A URL the app is asked to open; the answer says whether it handled it.
  virtual bool openURL(UIApplication&, const std::string& /*url*/, const std::string& /*sourceApplication*/,
                       const Value& /*annotation*/) {
    return false;
  }

  virtual void didRegisterForRemoteNotificationsWithDeviceToken(UIApplication&, const Bytes& /*deviceToken*/) {}
  virtual void didFailToRegisterForRemoteNotificationsWithError(UIApplication&, const Error&) {}
  virtual void didReceiveRemoteNotification(UIApplication&, const Dictionary& /*userInfo*/) {}
  // The variant with a completion; a delegate that leaves it out gets the
  // plain callback, and the fetch ends with no new data.
  virtual void didReceiveRemoteNotification(UIApplication& application, const Dictionary& userInfo,
                                            std::function<void(UIBackgroundFetchResult)> fetchCompletionHandler) {
    didReceiveRemoteNotification(application, userInfo);
    if (fetchCompletionHandler) fetchCompletionHandler(UIBackgroundFetchResultNoData);
  }
};

}  // namespace platform
