// UIApplication: the process's application object. It keeps the app's
// state, the key window and the icon badge, opens URLs through the device's
// URL opener, and makes the delegate's callbacks. The binaries and the tests
// drive its state with launch, becomeActive and enterBackground; every call
// belongs on the main thread (from elsewhere, post it to RunLoop::main()).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "UIApplicationDelegate.h"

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
  // inactive, badge 0).
  void reset();

 private:
  UIApplication() = default;

  std::shared_ptr<UIApplicationDelegate> delegate_;
  UIApplicationState state_ = UIApplicationStateInactive;
  long badgeNumber_ = 0;
  std::shared_ptr<UIWindow> keyWindow_;
};

// Runs an application the way the platform's application main does: the
// launch and the first activation are queued on the main run loop, which then
// runs until it is stopped (RunLoop::main().stop()). Returns 0.
int UIApplicationMain(std::shared_ptr<UIApplicationDelegate> delegate, const Dictionary& launchOptions);

}  // namespace platform
