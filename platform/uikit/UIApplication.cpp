/*
 * Implements the application singleton: state changes that call the delegate in a fixed order, a
 * capped list of scheduled local notifications, and forwarding of URLs and remote-notification
 * events to the delegate. Each delegate call first copies delegate_ into a local shared_ptr, so a
 * delegate that replaces itself during a callback stays alive until that callback returns.
 * UIApplicationMain queues launch and the first activation on the main run loop and then blocks
 * running it.
 */
#include "UIApplication.h"

#include "UIWindow.h"
#include "device/URLOpener.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"

namespace platform {

namespace {

// A notification without a fire date fires at once: before any other.
bool firesBefore(const std::shared_ptr<UILocalNotification>& a, const std::shared_ptr<UILocalNotification>& b) {
  // When either date is missing, a dateless one fires before a dated one and two dateless ones
  // count as equal (false both ways); otherwise the earlier date comes first.
  if (!a->fireDate || !b->fireDate) return !a->fireDate && b->fireDate;
  return *a->fireDate < *b->fireDate;
}

}  // namespace

UIApplication& UIApplication::sharedApplication() {
  // Never destroyed: its delegate and windows live until the process ends.
  static UIApplication& application = *new UIApplication();
  return application;
}

bool UIApplication::openURL(const std::string& url) { return URLOpener::openURL(url); }

bool UIApplication::canOpenURL(const std::string& url) { return URLOpener::canOpenURL(url); }

void UIApplication::registerUserNotificationSettings(const UIUserNotificationSettings& settings) {
  Log::format("User notification settings registered: types %u", settings.types);
  notificationSettings_ = settings;
}

void UIApplication::registerForRemoteNotifications() {
  Log::write("Registered for remote notifications");
  registeredForRemoteNotifications_ = true;
}

void UIApplication::unregisterForRemoteNotifications() {
  Log::write("Unregistered for remote notifications");
  registeredForRemoteNotifications_ = false;
}

void UIApplication::presentLocalNotificationNow(const std::shared_ptr<UILocalNotification>& notification) {
  if (!notification) return;
  Log::format("Local notification presented: %s", notification->description().c_str());
}

void UIApplication::scheduleLocalNotification(const std::shared_ptr<UILocalNotification>& notification) {
  if (!notification) return;
  Log::format("Local notification scheduled: %s", notification->description().c_str());
  scheduledNotifications_.push_back(notification);
  // The limit is checked after the push, so the new notification itself is dropped when it fires
  // last: with 64 scheduled and a 65th dated after all of them, the 65th is erased.
  if (scheduledNotifications_.size() <= kScheduledLimit) return;
  // The last of those that fire last: of equal dates, the newest goes.
  auto last = scheduledNotifications_.begin();
  for (auto it = scheduledNotifications_.begin(); it != scheduledNotifications_.end(); ++it) {
    // Moving on whenever an entry does not fire before the current pick lets ties move forward, so
    // among equally late entries the one scheduled most recently goes; dateless entries are picked
    // only when all are dateless.
    if (!firesBefore(*it, *last)) last = it;
  }
  Log::format("Local notification dropped: %zu scheduled ones fire no later, and no more are kept: %s", kScheduledLimit,
              (*last)->description().c_str());
  scheduledNotifications_.erase(last);
}

void UIApplication::cancelLocalNotification(const std::shared_ptr<UILocalNotification>& notification) {
  // std::erase compares shared_ptrs by address, so only entries holding this very object are
  // removed, all of them if it was scheduled twice; a separate object with the same content stays.
  std::erase(scheduledNotifications_, notification);
}

void UIApplication::cancelAllLocalNotifications() { scheduledNotifications_.clear(); }

bool UIApplication::launch(std::shared_ptr<UIApplicationDelegate> delegate, const Dictionary& launchOptions) {
  delegate_ = std::move(delegate);
  // Launch always sets the inactive state before the delegate's callback, whatever the previous
  // state, and makes no transition callbacks.
  state_ = UIApplicationStateInactive;
  // Held for the call: the delegate may replace itself.
  std::shared_ptr<UIApplicationDelegate> current = delegate_;
  // Without a delegate, launch reports success.
  return current ? current->didFinishLaunchingWithOptions(*this, launchOptions) : true;
}

void UIApplication::becomeActive() {
  if (state_ == UIApplicationStateActive) return;
  std::shared_ptr<UIApplicationDelegate> current = delegate_;
  // From the background the state passes through inactive before willEnterForeground, so the
  // delegate sees inactive there; from inactive only didBecomeActive is called.
  if (state_ == UIApplicationStateBackground) {
    state_ = UIApplicationStateInactive;
    if (current) current->applicationWillEnterForeground(*this);
  }
  state_ = UIApplicationStateActive;
  if (current) current->applicationDidBecomeActive(*this);
}

void UIApplication::resignActive() {
  // Only leaving the active state makes a callback; from inactive or background this does nothing.
  if (state_ != UIApplicationStateActive) return;
  state_ = UIApplicationStateInactive;
  std::shared_ptr<UIApplicationDelegate> current = delegate_;
  if (current) current->applicationWillResignActive(*this);
}

void UIApplication::enterBackground() {
  if (state_ == UIApplicationStateBackground) return;
  // Called first so willResignActive precedes didEnterBackground when active; from inactive, only
  // didEnterBackground is called.
  resignActive();
  state_ = UIApplicationStateBackground;
  std::shared_ptr<UIApplicationDelegate> current = delegate_;
  if (current) current->applicationDidEnterBackground(*this);
}

void UIApplication::terminate() {
  std::shared_ptr<UIApplicationDelegate> current = delegate_;
  // Terminate changes no state and calls the delegate again on every call.
  if (current) current->applicationWillTerminate(*this);
}

bool UIApplication::handleOpenURL(const std::string& url, const std::string& sourceApplication,
                                  const Value& annotation) {
  std::shared_ptr<UIApplicationDelegate> current = delegate_;
  return current ? current->openURL(*this, url, sourceApplication, annotation) : false;
}

void UIApplication::deliverRemoteNotification(const Dictionary& userInfo,
                                              std::function<void(UIBackgroundFetchResult)> completion) {
  std::shared_ptr<UIApplicationDelegate> current = delegate_;
  // Without a delegate the completion still runs, reporting no data.
  if (current) {
    current->didReceiveRemoteNotification(*this, userInfo, std::move(completion));
  } else if (completion) {
    completion(UIBackgroundFetchResultNoData);
  }
}

void UIApplication::deliverDeviceToken(const Bytes& deviceToken) {
  std::shared_ptr<UIApplicationDelegate> current = delegate_;
  if (current) current->didRegisterForRemoteNotificationsWithDeviceToken(*this, deviceToken);
}

void UIApplication::deliverRegistrationError(const Error& error) {
  std::shared_ptr<UIApplicationDelegate> current = delegate_;
  if (current) current->didFailToRegisterForRemoteNotificationsWithError(*this, error);
}

void UIApplication::reset() {
  // Drops the delegate and key window without calling any delegate callback.
  delegate_.reset();
  state_ = UIApplicationStateInactive;
  badgeNumber_ = 0;
  keyWindow_.reset();
  notificationSettings_ = UIUserNotificationSettings();
  registeredForRemoteNotifications_ = false;
  scheduledNotifications_.clear();
}

int UIApplicationMain(std::shared_ptr<UIApplicationDelegate> delegate, const Dictionary& launchOptions) {
  // The delegate is moved and the options copied into the closure; launch's answer is ignored, so
  // activation follows even when didFinishLaunchingWithOptions returns false.
  RunLoop::main().perform([delegate = std::move(delegate), launchOptions] {
    UIApplication& application = UIApplication::sharedApplication();
    application.launch(delegate, launchOptions);
    application.becomeActive();
  });
  // Blocks until the run loop is stopped; only then does this return 0.
  RunLoop::main().run();
  return 0;
}

}  // namespace platform
