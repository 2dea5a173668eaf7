// UIApplication: the process's application object. It keeps the app's
// state, the key window and the icon badge, opens URLs through the device's
// URL opener, and makes the delegate's callbacks. The binaries and the tests
// drive its state with launch, becomeActive and enterBackground; every call
// belongs on the main thread (from elsewhere, post it to RunLoop::main()).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "UIApplicationDelegate.h"
#include "UILocalNotification.h"
#include "UIUserNotificationSettings.h"

namespace platform {

class UIWindow;

enum UIApplicationState {
  UIApplicationStateActive = 0,
  UIApplicationStateInactive = 1,
  UIApplicationStateBackground = 2,
};

class UIApplication {
 public:
  static UIApplication& sharedApplication();

  UIApplicationDelegate* delegate() const { return delegate_.get(); }
  void setDelegate(std::shared_ptr<UIApplicationDelegate> delegate) { delegate_ = std::move(delegate); }

  UIApplicationState applicationState() const { return state_; }
  long applicationIconBadgeNumber() const { return badgeNumber_; }
  void setApplicationIconBadgeNumber(long number) { badgeNumber_ = number; }

  // The key window; windows make themselves key (UIWindow::makeKeyWindow).
  std::shared_ptr<UIWindow> keyWindow() const { return keyWindow_; }
  void setKeyWindow(std::shared_ptr<UIWindow> window) { keyWindow_ = std::move(window); }

  // Hand the URL to the device's URL opener.
  bool openURL(const std::string& url);
  bool canOpenURL(const std::string& url);

  // Notifications. The user here grants whatever a settings request asks
  // for. Presenting a local notification logs it, and nothing of it is
  // kept. Scheduled ones stay in the list until cancelled; like the phone,
  // the list keeps only the kScheduledLimit soonest to fire (one without a
  // fire date fires at once): scheduling beyond it drops the one that fires
  // last, with one line.
  static constexpr size_t kScheduledLimit = 64;
  void registerUserNotificationSettings(const UIUserNotificationSettings& settings);
  const UIUserNotificationSettings& currentUserNotificationSettings() const { return notificationSettings_; }
  void registerForRemoteNotifications();
  void unregisterForRemoteNotifications();
  bool isRegisteredForRemoteNotifications() const { return registeredForRemoteNotifications_; }
  void presentLocalNotificationNow(const std::shared_ptr<UILocalNotification>& notification);
  void scheduleLocalNotification(const std::shared_ptr<UILocalNotification>& notification);
  // Cancels that very notification object.
  void cancelLocalNotification(const std::shared_ptr<UILocalNotification>& notification);
  void cancelAllLocalNotifications();
  // In the order scheduled.
  const std::vector<std::shared_ptr<UILocalNotification>>& scheduledLocalNotifications() const {
    return scheduledNotifications_;
  }

  // Driving the application. launch makes `delegate` the delegate and calls
  // its didFinishLaunchingWithOptions in the inactive state, returning its
  // answer. becomeActive calls applicationWillEnterForeground first when
  // coming from the background; enterBackground calls
  // applicationWillResignActive first when active. A call that would not
  // change the state makes no callback.
  bool launch(std::shared_ptr<UIApplicationDelegate> delegate, const Dictionary& launchOptions);
  void becomeActive();
  void resignActive();
  void enterBackground();
  void terminate();

  // Events from outside, handed to the delegate (false when there is none).
  bool handleOpenURL(const std::string& url, const std::string& sourceApplication, const Value& annotation);
  void deliverRemoteNotification(const Dictionary& userInfo,
                                 std::function<void(UIBackgroundFetchResult)> completion = nullptr);
  void deliverDeviceToken(const Bytes& deviceToken);
  void deliverRegistrationError(const Error& error);

  // Tests: back to a fresh application object (no delegate, no key window,
  // inactive, badge 0, no notification settings or local notifications).
  void reset();

 private:
  UIApplication() = default;

  std::shared_ptr<UIApplicationDelegate> delegate_;
  UIApplicationState state_ = UIApplicationStateInactive;
  long badgeNumber_ = 0;
  std::shared_ptr<UIWindow> keyWindow_;
  UIUserNotificationSettings notificationSettings_;
  bool registeredForRemoteNotifications_ = false;
  std::vector<std::shared_ptr<UILocalNotification>> scheduledNotifications_;
};

// Runs an application the way the platform's application main does: the
// launch and the first activation are queued on the main run loop, which then
// runs until it is stopped (RunLoop::main().stop()). Returns 0.
int UIApplicationMain(std::shared_ptr<UIApplicationDelegate> delegate, const Dictionary& launchOptions);

}  // namespace platform
