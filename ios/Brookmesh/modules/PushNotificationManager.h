// PushNotificationManager: the script layer's notification module. It sets
// and reads the app icon's badge, asks for and reads the notification
// permissions, presents, schedules and cancels local notifications, exports
// the launch notification as the constant "initialNotification", and relays
// four in-process notifications to the script layer as events:
//
//   observed                          event kind  event name
//   "LocalNotificationReceived"       device      "localNotificationReceived"
//   "RemoteNotificationReceived"      app         "remoteNotificationJPush"
//   "RemoteNotificationsRegistered"   device      "remoteNotificationsRegistered"
//   "locationNotificationPosted"      app         "locationNotificationPost"
//
// The observed notification's userInfo is the event body, unchanged. The
// class methods post the first three for an application delegate.
//
// The exported methods run on the module's queue; their work on the
// application object, which belongs to the main thread, is handed to the
// main queue, and the two that answer call back from there.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "foundation/Value.h"
#include "runtime/LocalNotificationConversion.h"
#include "script/BridgeModule.h"
#include "uikit/UILocalNotification.h"
#include "uikit/UIUserNotificationSettings.h"

class PushNotificationManager : public platform::BridgeModule,
                                public std::enable_shared_from_this<PushNotificationManager> {
 public:
  static constexpr const char* kLocalNotificationReceived = "LocalNotificationReceived";
  static constexpr const char* kRemoteNotificationReceived = "RemoteNotificationReceived";
  static constexpr const char* kRemoteNotificationsRegistered = "RemoteNotificationsRegistered";
  static constexpr const char* kLocationNotificationPosted = "locationNotificationPosted";

  PushNotificationManager();
  ~PushNotificationManager() override;

  // For an application delegate, on the main thread.
  static void didRegisterUserNotificationSettings(const platform::UIUserNotificationSettings& settings);
  // Posts the token as lower-case hexadecimal text under "deviceToken".
  static void didRegisterForRemoteNotificationsWithDeviceToken(const platform::Bytes& deviceToken);
  static void didReceiveRemoteNotification(const platform::Dictionary& notification);
  // Posts {"alertBody": ..., "userInfo": ...}, each only when present.
  static void didReceiveLocalNotification(const platform::UILocalNotification& notification);

  // Keeps the bridge, then starts observing. The module must be owned by a
  // std::shared_ptr (the runtime's are) for the observers to reach it.
  void setBridge(std::weak_ptr<platform::Bridge> bridge) override;
  // {"initialNotification": the launch options' remote notification, or null}.
  platform::Dictionary constantsToExport() override;

  // Exported.
  void setApplicationIconBadgeNumber(long number);
  void getApplicationIconBadgeNumber(platform::Callback callback);
  void requestPermissions(platform::Value permissions);
  void abandonPermissions();
  void checkPermissions(platform::Callback callback);
  void presentLocalNotification(std::shared_ptr<platform::UILocalNotification> notification);
  void scheduleLocalNotification(std::shared_ptr<platform::UILocalNotification> notification);
  void cancelAllLocalNotifications();
  void cancelLocalNotifications(platform::Value userInfo);

  // The observers' handlers: each sends the userInfo as its event's body.
  void handleLocalNotificationReceived(const platform::Value& userInfo);
  void handleRemoteNotificationReceived(const platform::Value& userInfo);
  void handleRemoteNotificationsRegistered(const platform::Value& userInfo);
  void handleLocationNotificationPosted(const platform::Value& userInfo);

  // The types a permission request asks for: all three for null, else those
  // whose key ("alert", "badge", "sound") holds a true value.
  static unsigned requestedTypes(const platform::Value& permissions);
  // True when every pair of `userInfo` is in the notification's user info
  // (an empty or null `userInfo` matches every notification).
  static bool matchesUserInfo(const platform::UILocalNotification& notification, const platform::Value& userInfo);

 private:
  using Handler = void (PushNotificationManager::*)(const platform::Value&);
  void observe(const char* name, Handler handler);
  void stopObserving();

  std::mutex observersMutex_;
  std::vector<int> observerTokens_;
};
