/*
 * Bridges the platform's notification handling and the script layer. The static class methods,
 * called by an application delegate, turn platform callbacks into in-process notifications on the
 * default center. Each module instance observes those names once it has a bridge (setBridge) and
 * forwards each userInfo to the script layer as a device or app event. The exported methods run on
 * the module's queue and hand every call on the shared application to the main run loop. Observers
 * are registered and removed through one token list that a mutex guards, so setBridge and the
 * destructor can both clear it.
 */
#include "PushNotificationManager.h"

#include <cstdio>

#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "script/Bridge.h"
#include "script/ModuleRegistry.h"
#include "script/ScriptJson.h"
#include "uikit/UIApplication.h"
#include "uikit/UIApplicationDelegate.h"

using platform::Dictionary;
using platform::NotificationCenter;
using platform::UIApplication;
using platform::Value;

BROOKMESH_EXPORT_MODULE(PushNotificationManager)

namespace {

// Work on the application object belongs to the main thread.
void onMainThread(std::function<void()> block) { platform::RunLoop::main().perform(std::move(block)); }

// Renders each byte as two lower-case hex digits, so the text is twice the byte count; for example
// {0x0a, 0xff} becomes "0aff". `digits` holds the two characters plus snprintf's terminating NUL.
std::string hexText(const platform::Bytes& bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  char digits[3];
  for (uint8_t byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", byte);
    text += digits;
  }
  return text;
}

}  // namespace

// Each signature string is paired with the member the runtime calls for it; the argument types in
// the string must match the member's parameters in order.
PushNotificationManager::PushNotificationManager() {
  exportMethod("setApplicationIconBadgeNumber:(NSInteger)number", &PushNotificationManager::setApplicationIconBadgeNumber);
  exportMethod("getApplicationIconBadgeNumber:(Callback)callback",
               &PushNotificationManager::getApplicationIconBadgeNumber);
  exportMethod("requestPermissions:(NSDictionary *)permissions", &PushNotificationManager::requestPermissions);
  exportMethod("abandonPermissions", &PushNotificationManager::abandonPermissions);
  exportMethod("checkPermissions:(Callback)callback", &PushNotificationManager::checkPermissions);
  exportMethod("presentLocalNotification:(UILocalNotification *)notification",
               &PushNotificationManager::presentLocalNotification);
  exportMethod("scheduleLocalNotification:(UILocalNotification *)notification",
               &PushNotificationManager::scheduleLocalNotification);
  exportMethod("cancelAllLocalNotifications", &PushNotificationManager::cancelAllLocalNotifications);
  exportMethod("cancelLocalNotifications:(NSDictionary *)userInfo", &PushNotificationManager::cancelLocalNotifications);
}

// Removes every observer this instance added; the center holds closures over a weak pointer, and
// this takes them out of the center.
PushNotificationManager::~PushNotificationManager() { stopObserving(); }

// --- Class methods for the application delegate.

void PushNotificationManager::didRegisterUserNotificationSettings(const platform::UIUserNotificationSettings&) {
  // The settings answer leads straight into remote registration, so each settings callback asks
  // for it again; the token arrives in didRegisterForRemoteNotificationsWithDeviceToken.
  UIApplication::sharedApplication().registerForRemoteNotifications();
}

void PushNotificationManager::didRegisterForRemoteNotificationsWithDeviceToken(const platform::Bytes& deviceToken) {
  NotificationCenter::defaultCenter().post(kRemoteNotificationsRegistered,
                                           Dictionary{{"deviceToken", hexText(deviceToken)}});
}

void PushNotificationManager::didReceiveRemoteNotification(const Dictionary& notification) {
  NotificationCenter::defaultCenter().post(kRemoteNotificationReceived, notification);
}

// Builds the body only from the fields present, so a notification with neither yields an empty
// dictionary; userInfo goes through jsonSafe so the body can be carried to the script layer.
void PushNotificationManager::didReceiveLocalNotification(const platform::UILocalNotification& notification) {
  Dictionary details;
  if (notification.alertBody) details["alertBody"] = *notification.alertBody;
  if (notification.userInfo) details["userInfo"] = platform::ScriptJson::jsonSafe(*notification.userInfo);
  NotificationCenter::defaultCenter().post(kLocalNotificationReceived, details);
}

// --- The runtime's calls.

void PushNotificationManager::setBridge(std::weak_ptr<platform::Bridge> bridge) {
  BridgeModule::setBridge(std::move(bridge));
  // Clearing first keeps a second setBridge from adding a second observer per name, which would
  // send each event twice.
  stopObserving();
  observe(kLocalNotificationReceived, &PushNotificationManager::handleLocalNotificationReceived);
  observe(kRemoteNotificationReceived, &PushNotificationManager::handleRemoteNotificationReceived);
  observe(kRemoteNotificationsRegistered, &PushNotificationManager::handleRemoteNotificationsRegistered);
  observe(kLocationNotificationPosted, &PushNotificationManager::handleLocationNotificationPosted);
}

// The observer holds the module weakly: a post that is already under way
// when the module goes must not reach it.
void PushNotificationManager::observe(const char* name, Handler handler) {
  // Empty when the module is not owned by a shared_ptr; then lock() always fails and the handlers
  // never run.
  std::weak_ptr<PushNotificationManager> weakSelf = weak_from_this();
  int token = NotificationCenter::defaultCenter().addObserver(
      name, [weakSelf, handler](const std::string&, const Value& userInfo) {
        if (auto self = weakSelf.lock()) ((*self).*handler)(userInfo);
      });
  // The token is added after addObserver returns, so the center's own locking is never nested
  // inside observersMutex_.
  std::lock_guard<std::mutex> lock(observersMutex_);
  observerTokens_.push_back(token);
}

void PushNotificationManager::stopObserving() {
  // The tokens are swapped out under the lock and removed after it is released, so removeObserver
  // never runs while observersMutex_ is held, and a concurrent observe starts a fresh list.
  std::vector<int> tokens;
  {
    std::lock_guard<std::mutex> lock(observersMutex_);
    tokens.swap(observerTokens_);
  }
  for (int token : tokens) NotificationCenter::defaultCenter().removeObserver(token);
}

Dictionary PushNotificationManager::constantsToExport() {
  // A default Value stays null when there is no bridge or the launch options lack the
  // remote-notification key.
  Value initialNotification;
  if (auto bridge = this->bridge()) {
    const Value launchOptions(bridge->launchOptions());
    initialNotification = launchOptions[platform::UIApplicationLaunchOptionsRemoteNotificationKey];
  }
  return Dictionary{{"initialNotification", initialNotification}};
}

// --- Events.

void PushNotificationManager::handleLocalNotificationReceived(const Value& userInfo) {
  // Device events and app events go out through different BridgeModule senders; the handler's name
  // decides which, as the header's table lists.
  sendDeviceEvent("localNotificationReceived", userInfo);
}

void PushNotificationManager::handleRemoteNotificationReceived(const Value& userInfo) {
  sendAppEvent("remoteNotificationJPush", userInfo);
}

void PushNotificationManager::handleRemoteNotificationsRegistered(const Value& userInfo) {
  sendDeviceEvent("remoteNotificationsRegistered", userInfo);
}

void PushNotificationManager::handleLocationNotificationPosted(const Value& userInfo) {
  sendAppEvent("locationNotificationPost", userInfo);
}

// --- Exported methods.

void PushNotificationManager::setApplicationIconBadgeNumber(long number) {
  // `number` is captured by value because the block runs later on the main thread.
  onMainThread([number] { UIApplication::sharedApplication().setApplicationIconBadgeNumber(number); });
}

void PushNotificationManager::getApplicationIconBadgeNumber(platform::Callback callback) {
  // The callback gets a one-element array holding the badge number.
  onMainThread([callback] { callback({UIApplication::sharedApplication().applicationIconBadgeNumber()}); });
}

unsigned PushNotificationManager::requestedTypes(const Value& permissions) {
  // Null and any other non-dictionary ask for all three types. With a dictionary only keys that
  // convert to true count: {"alert": true} gives Alert alone, and {} gives None.
  if (!permissions.isDictionary()) {
    return platform::UIUserNotificationTypeAlert | platform::UIUserNotificationTypeBadge |
           platform::UIUserNotificationTypeSound;
  }
  auto wants = [&](const char* key) { return platform::ArgumentConversion<bool>::convert(permissions[key]); };
  unsigned types = platform::UIUserNotificationTypeNone;
  if (wants("alert")) types |= platform::UIUserNotificationTypeAlert;
  if (wants("badge")) types |= platform::UIUserNotificationTypeBadge;
  if (wants("sound")) types |= platform::UIUserNotificationTypeSound;
  return types;
}

void PushNotificationManager::requestPermissions(Value permissions) {
  // Only a value that is neither null nor a dictionary is logged; null is the silent way to ask
  // for everything.
  if (!permissions.isNull() && !permissions.isDictionary()) {
    platform::Log::format("requestPermissions: %s is not a dictionary; asking for every type",
                          permissions.description(platform::Log::kLineLimit).c_str());
  }
  const auto settings = platform::UIUserNotificationSettings::settingsForTypes(requestedTypes(permissions));
  onMainThread([settings] { UIApplication::sharedApplication().registerUserNotificationSettings(settings); });
}

void PushNotificationManager::abandonPermissions() {
  onMainThread([] { UIApplication::sharedApplication().unregisterForRemoteNotifications(); });
}

void PushNotificationManager::checkPermissions(platform::Callback callback) {
  onMainThread([callback] {
    // Each type bit becomes 1 or 0, not a bool; with Alert and Sound granted the answer is
    // {"alert": 1, "badge": 0, "sound": 1}.
    const unsigned types = UIApplication::sharedApplication().currentUserNotificationSettings().types;
    auto bit = [types](unsigned type) { return (types & type) != 0 ? 1 : 0; };
    callback({Dictionary{
        {"alert", bit(platform::UIUserNotificationTypeAlert)},
        {"badge", bit(platform::UIUserNotificationTypeBadge)},
        {"sound", bit(platform::UIUserNotificationTypeSound)},
    }});
  });
}

void PushNotificationManager::presentLocalNotification(std::shared_ptr<platform::UILocalNotification> notification) {
  onMainThread([notification] { UIApplication::sharedApplication().presentLocalNotificationNow(notification); });
}

void PushNotificationManager::scheduleLocalNotification(std::shared_ptr<platform::UILocalNotification> notification) {
  onMainThread([notification] { UIApplication::sharedApplication().scheduleLocalNotification(notification); });
}

void PushNotificationManager::cancelAllLocalNotifications() {
  onMainThread([] { UIApplication::sharedApplication().cancelAllLocalNotifications(); });
}

bool PushNotificationManager::matchesUserInfo(const platform::UILocalNotification& notification,
                                              const Value& userInfo) {
  // A non-dictionary filter matches everything, so cancelLocalNotifications(null) cancels every
  // scheduled notification.
  if (!userInfo.isDictionary()) return true;
  for (const auto& [key, value] : userInfo.dictionary()) {
    // Reached only when the filter has at least one pair, so a notification without user info
    // survives a non-empty filter but matches an empty one.
    if (!notification.userInfo) return false;
    auto found = notification.userInfo->find(key);
    // Values are compared with !=; filter {"id": 3} matches user info {"id": 3, "x": 1} but not
    // {"id": 4} or {"x": 1}.
    if (found == notification.userInfo->end() || found->second != value) return false;
  }
  return true;
}

void PushNotificationManager::cancelLocalNotifications(Value userInfo) {
  onMainThread([userInfo] {
    UIApplication& application = UIApplication::sharedApplication();
    // A copy: cancelling changes the application's list.
    const auto scheduled = application.scheduledLocalNotifications();
    for (const auto& notification : scheduled) {
      if (matchesUserInfo(*notification, userInfo)) application.cancelLocalNotification(notification);
    }
  });
}
