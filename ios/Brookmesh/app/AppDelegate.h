// AppDelegate: the app's application delegate. At launch it configures the
// outside-service clients, becomes the script-bundle updater's delegate,
// chooses the script bundle (starting an update check unless a waiting
// bundle was applied), shows the script runtime's root view in a full-screen
// window and starts the one-off location fix. The traffic sampler runs while
// the app is active, and each activation is told to the script layer as the
// app event "appBecameActive". Every URL the app is opened with goes to the share
// client. Remote notifications go to the push client; one that arrives while
// the app is not active also reaches the script layer, except the first
// delivery after a launch by notification, which replaces the stored launch
// notification.
//
// Every callback runs on the main thread, except updateCheckResult, which
// arrives on the updater's threads and only logs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "JSExceptionHandler.h"
#include "updater/XQUpdateDelegate.h"
#include "foundation/Value.h"
#include "script/Bridge.h"
#include "script/RootView.h"
#include "uikit/UIApplicationDelegate.h"
#include "uikit/UIWindow.h"

class AppDelegate : public platform::UIApplicationDelegate,
                    public XQUpdateDelegate,
                    public std::enable_shared_from_this<AppDelegate> {
 public:
  static constexpr const char* kModuleName = "Brookmesh";
  static constexpr int kMaxReloadAttempts = 5;
  // The app event that tells the script layer the app became active.
  static constexpr const char* kBecameActiveEvent = "appBecameActive";

  AppDelegate() = default;
  ~AppDelegate() override;
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // Application lifecycle.
  bool didFinishLaunchingWithOptions(platform::UIApplication& application,
                                     const platform::Dictionary& launchOptions) override;
  void applicationDidBecomeActive(platform::UIApplication& application) override;
  void applicationDidEnterBackground(platform::UIApplication& application) override;
  bool openURL(platform::UIApplication& application, const std::string& url, const std::string& sourceApplication,
               const platform::Value& annotation) override;

  // Remote notifications.
  void didRegisterForRemoteNotificationsWithDeviceToken(platform::UIApplication& application,
                                                        const platform::Bytes& deviceToken) override;
  void didFailToRegisterForRemoteNotificationsWithError(platform::UIApplication& application,
                                                        const platform::Error& error) override;
  void didReceiveRemoteNotification(platform::UIApplication& application,
                                    const platform::Dictionary& userInfo) override;
  void didReceiveRemoteNotification(
      platform::UIApplication& application, const platform::Dictionary& userInfo,
      std::function<void(platform::UIBackgroundFetchResult)> fetchCompletionHandler) override;

  // The updater's result codes: logged.
  void updateCheckResult(int code) override;

  // Ends the script layer for good, waiting for its threads: at the end of
  // the process, and when the delegate goes.
  void endScriptLayer();

  // Parses JSON text; nullopt (logged) when it is not JSON, nullopt (not
  // logged) for no text.
  static std::optional<platform::Value> dictionaryWithJsonString(const std::optional<std::string>& jsonString);

  std::shared_ptr<platform::UIWindow> window() const override { return window_; }
  bool isLaunchedByNotification() const { return isLaunchedByNotification_; }
  void setIsLaunchedByNotification(bool value) { isLaunchedByNotification_ = value; }
  int64_t index() const { return index_; }
  void setIndex(int64_t index) { index_ = index; }
  const std::shared_ptr<JSExceptionHandler>& jsExHandler() const { return jsExHandler_; }
  // The root view made at launch, and the bundle path it runs.
  const std::shared_ptr<platform::RootView>& rootView() const { return rootView_; }
  const std::string& scriptBundlePath() const { return scriptBundlePath_; }
  const platform::Bridge::ModuleProvider& provideExtraModules() const { return provideExtraModules_; }

 private:
  void takeLaunchNotification(const platform::Dictionary& launchOptions);
  void configureShareClient();
  void configureAnalytics();
  // The cached bundle to run, if any; starts an update check unless a
  // waiting bundle was applied.
  std::optional<std::string> chooseScriptBundle();
  void configurePushClient(const platform::Dictionary& launchOptions);
  static std::string ownScriptBundlePath();
  static void resetBadges(platform::UIApplication& application);
  platform::Bridge::ModuleProvider makeModuleProvider();
  void showRootView();

  std::shared_ptr<platform::UIWindow> window_;
  std::atomic<bool> isLaunchedByNotification_{false};
  int64_t index_ = 0;
  std::shared_ptr<JSExceptionHandler> jsExHandler_;
  platform::Bridge::ModuleProvider provideExtraModules_;
  std::shared_ptr<platform::RootView> rootView_;
  std::string scriptBundlePath_;
};
