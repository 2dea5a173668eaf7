/*
 * Acts as the app's application delegate, sharing state with the script runtime through rootView_,
 * jsExHandler_ and isLaunchedByNotification_. Launch runs in a fixed order. The launch
 * notification is taken first, then the share, analytics and updater hookups and the bundle
 * choice. Push registration comes next, and the exception handler and module provider are built
 * before the root view that uses them. Activation and backgrounding start and stop the traffic
 * sampler. Notification callbacks clear badges and route payloads between the push client, the
 * push interface and the notification manager. Destruction undoes the updater hookup and
 * invalidates the bridge.
 */
#include "AppDelegate.h"

#include <vector>

#include "modules/DeviceHelper.h"
#include "FlowStatisticModel.h"
#include "modules/PushNotificationManager.h"
#include "modules/XQJPushInterface.h"
#include "updater/XQUpdateUtils.h"
#include "foundation/Bundle.h"
#include "foundation/Json.h"
#include "foundation/Log.h"
#include "foundation/Settings.h"
#include "runtime/RootHostView.h"
#include "runtime/RootViewFactory.h"
#include "runtime/TabBarHidingNavigationController.h"
#include "script/ExceptionsModule.h"
#include "services/AnalyticsClient.h"
#include "services/PushClient.h"
#include "services/ShareClient.h"
#include "services/StoreUpdateChecker.h"
#include "uikit/UIApplication.h"
#include "uikit/UIScreen.h"
#include "uikit/UIViewController.h"

using platform::Dictionary;
using platform::Log;
using platform::Settings;
using platform::UIApplication;
using platform::Value;

namespace {

// Badge, sound and alert.
constexpr int kRemoteNotificationTypes = 7;
constexpr const char* kPushChannel = "AppStore";
constexpr bool kPushForProduction = true;
// The share platforms hidden when their app is missing, in this order.
const std::vector<std::string> kSharePlatforms = {"sina", "qq", "qzone", "wxsession", "wxtimeline"};

// Any non-text value gives nullopt rather than an empty string, so setAppVersion receives nothing
// when the Info key is not a string.
std::optional<std::string> optionalText(const Value& value) {
  if (!value.isText()) return std::nullopt;
  return value.text();
}

}  // namespace

// The updater's delegate is cleared only while it still points at this object, so a delegate set
// elsewhere afterwards is left in place.
AppDelegate::~AppDelegate() {
  XQUpdateUtils& updater = XQUpdateUtils::shareInstance();
  if (updater.delegate() == this) updater.setDelegate(nullptr);
  // Ends the script layer now, rather than whenever its threads let go of
  // the bridge.
  endScriptLayer();
}

// Does nothing when launch never created a root view.
void AppDelegate::endScriptLayer() {
  if (rootView_) rootView_->bridge()->invalidate();
}

// --- Launch.

bool AppDelegate::didFinishLaunchingWithOptions(UIApplication& application, const Dictionary& launchOptions) {
  takeLaunchNotification(launchOptions);
  configureShareClient();
  configureAnalytics();
  // Must precede chooseScriptBundle, whose checkUpdate reports its result through this delegate.
  XQUpdateUtils::shareInstance().setDelegate(this);
  std::optional<std::string> bundlePath = chooseScriptBundle();
  configurePushClient(launchOptions);
  // With no cached or transferred bundle, the bundle packaged in the app runs.
  scriptBundlePath_ = bundlePath.value_or(ownScriptBundlePath());
  resetBadges(application);
  // The handler and provider exist before the root view is built, because the provider reads
  // jsExHandler() each time the script layer loads.
  jsExHandler_ = std::make_shared<JSExceptionHandler>();
  provideExtraModules_ = makeModuleProvider();
  TabBarHidingNavigationController::install();
  Log::format("running script bundle %s", scriptBundlePath_.c_str());
  // The root view starts with empty initial properties and the same launch options the delegate
  // received.
  rootView_ = RootViewFactory::initWithBundleURL(scriptBundlePath_, kModuleName, provideExtraModules_, Dictionary(),
                                                 launchOptions);
  showRootView();
  DeviceHelper::shareInstance()->prepareLocation();
  return true;
}

// A remote notification in the launch options is kept for the script layer
// and handed to the push client before any client is configured.
void AppDelegate::takeLaunchNotification(const Dictionary& launchOptions) {
  auto entry = launchOptions.find(platform::UIApplicationLaunchOptionsRemoteNotificationKey);
  // A missing key or a non-dictionary value leaves the flag false and hands nothing on, so the
  // fetch-completion callback treats every delivery normally.
  if (entry == launchOptions.end() || !entry->second.isDictionary()) {
    isLaunchedByNotification_ = false;
    return;
  }
  isLaunchedByNotification_ = true;
  const Dictionary& notification = entry->second.dictionary();
  XQJPushInterface::shareInstance()->setUserInfos(notification);
  // The push client sees the launch notification here and again when it is redelivered through the
  // fetch-completion callback.
  platform::PushClient::shared().handleRemoteNotification(notification);
}

void AppDelegate::configureShareClient() {
  platform::ShareClient& share = platform::ShareClient::shared();
  // WeChat and QQ share one redirect URL; both Weibo calls use the separate Weibo one.
  const std::string shareRedirectURL = Settings::string("shareRedirectURL");
  const std::string weiboRedirectURL = Settings::string("weiboRedirectURL");
  share.setLogEnabled(true);
  // The same umengAppKey setting also starts analytics and the store update check in
  // configureAnalytics.
  share.setAppKey(Settings::string("umengAppKey"));
  share.setWXAppId(Settings::string("wechatAppId"), Settings::string("wechatAppSecret"), shareRedirectURL);
  share.setQQWithAppId(Settings::string("qqAppId"), Settings::string("qqAppKey"), shareRedirectURL);
  share.openNewSinaSSOWithRedirectURL(weiboRedirectURL);
  share.openNewSinaSSOWithAppKey(Settings::string("weiboAppKey"), Settings::string("weiboSecret"), weiboRedirectURL);
}

void AppDelegate::configureAnalytics() {
  platform::AnalyticsClient& analytics = platform::AnalyticsClient::shared();
  const std::string umengAppKey = Settings::string("umengAppKey");
  analytics.startWithAppkey(umengAppKey, 0, std::nullopt);
  analytics.setAppVersion(optionalText(platform::Bundle::main()->infoDictionary()["CFBundleShortVersionString"]));
  platform::StoreUpdateChecker::shared().checkWithAppkey(umengAppKey, std::nullopt);
  // Runs after configureShareClient in launch order, so the share client is already keyed when
  // platforms are hidden.
  platform::ShareClient::shared().hideNotInstallPlatforms(kSharePlatforms);
  analytics.setLogEnabled(true);
}

// A waiting bundle is applied and runs without a check; otherwise the cached
// bundle runs when usable, and a check looks for a newer one, which the next
// launch applies. What a killed update left goes first, also on a launch
// that runs no check.
std::optional<std::string> AppDelegate::chooseScriptBundle() {
  XQUpdateUtils& updater = XQUpdateUtils::shareInstance();
  XQUpdateUtils::removeStaleUpdateFiles();
  // transfer() may itself give nullopt, which falls back to the packaged bundle in the launch
  // method, and no check is started on this path.
  if (XQUpdateUtils::needToUpgrade()) return updater.transfer();
  std::optional<std::string> bundlePath;
  // The check runs whether or not the cached bundle is used; when it is unusable, this returns
  // nullopt.
  if (updater.canUseNewBundle()) bundlePath = XQUpdateUtils::newBundlePath();
  updater.checkUpdate();
  return bundlePath;
}

void AppDelegate::configurePushClient(const Dictionary& launchOptions) {
  platform::PushClient& push = platform::PushClient::shared();
  push.registerForRemoteNotificationTypes(kRemoteNotificationTypes, Value());
  push.setupWithOption(launchOptions, Settings::string("jpushAppKey"), kPushChannel, kPushForProduction);
}

std::string AppDelegate::ownScriptBundlePath() {
  auto bundle = platform::Bundle::main();
  // Always yields a path: when the resource lookup fails, it is built by hand, e.g.
  // "/x/Brookmesh.app" gives "/x/Brookmesh.app/main.jsbundle", whether or not that file exists.
  return bundle->pathForResource("main", "jsbundle").value_or(bundle->bundlePath() + "/main.jsbundle");
}

// Zeroes both the push service's badge and the icon badge; activation and the fetch-completion
// callback repeat the same three calls inline.
void AppDelegate::resetBadges(UIApplication& application) {
  platform::PushClient& push = platform::PushClient::shared();
  push.setBadge(0);
  push.resetBadge();
  application.setApplicationIconBadgeNumber(0);
}

// Every load of the script layer gets an exceptions module that reports to
// the handler and reloads at most kMaxReloadAttempts times per process. The
// provider holds the delegate weakly: the root view it serves belongs to the
// delegate.
platform::Bridge::ModuleProvider AppDelegate::makeModuleProvider() {
  std::weak_ptr<AppDelegate> weakSelf = weak_from_this();
  return [weakSelf] {
    std::shared_ptr<JSExceptionHandler> handler;
    // Locked on every load; once the delegate is gone the module is built with a null handler.
    if (auto self = weakSelf.lock()) handler = self->jsExHandler();
    auto exceptionsModule = std::make_shared<platform::ExceptionsModule>(handler);
    exceptionsModule->setMaxReloadAttempts(kMaxReloadAttempts);
    return std::vector<std::shared_ptr<platform::BridgeModule>>{exceptionsModule};
  };
}

void AppDelegate::showRootView() {
  const platform::CGRect bounds = platform::UIScreen::mainScreen().bounds();
  // Held in window_, which window() returns, so the window outlives this method.
  window_ = std::make_shared<platform::UIWindow>(bounds);
  auto rootViewController = std::make_shared<platform::UIViewController>();
  rootViewController->setView(std::make_shared<RootHostView>(bounds, rootView_));
  window_->setRootViewController(rootViewController);
  window_->makeKeyAndVisible();
}

// --- Lifecycle.

void AppDelegate::applicationDidBecomeActive(UIApplication& application) {
  application.setApplicationIconBadgeNumber(0);
  platform::PushClient& push = platform::PushClient::shared();
  push.setBadge(0);
  push.resetBadge();
  // Paired with stop() on entering the background, so sampling runs only while active.
  FlowStatisticModel::shareInstance()->start();
  platform::ShareClient::shared().applicationDidBecomeActive();
  // After the sample that start() took, so the script's score counts it.
  if (rootView_ && rootView_->bridge()) rootView_->bridge()->eventDispatcher().sendAppEvent(kBecameActiveEvent);
}

void AppDelegate::applicationDidEnterBackground(UIApplication&) { FlowStatisticModel::shareInstance()->stop(); }

bool AppDelegate::openURL(UIApplication&, const std::string& url, const std::string&, const Value&) {
  // The source application and annotation are ignored; the return value is the share client's
  // answer alone.
  return platform::ShareClient::shared().handleOpenURL(url, nullptr);
}

// --- Remote notifications.

void AppDelegate::didRegisterForRemoteNotificationsWithDeviceToken(UIApplication&, const platform::Bytes& deviceToken) {
  platform::PushClient::shared().registerDeviceToken(deviceToken);
}

void AppDelegate::didFailToRegisterForRemoteNotificationsWithError(UIApplication&, const platform::Error& error) {
  Log::format("did Fail To Register For Remote Notifications With Error: %s", error.fullDescription().c_str());
}

// This variant only forwards; unlike the fetch-completion one, it clears no badges and reaches
// neither the push interface nor the notification manager.
void AppDelegate::didReceiveRemoteNotification(UIApplication&, const Dictionary& userInfo) {
  platform::PushClient::shared().handleRemoteNotification(userInfo);
}

void AppDelegate::didReceiveRemoteNotification(
    UIApplication& application, const Dictionary& userInfo,
    std::function<void(platform::UIBackgroundFetchResult)> fetchCompletionHandler) {
  application.setApplicationIconBadgeNumber(0);
  platform::PushClient& push = platform::PushClient::shared();
  push.setBadge(0);
  push.resetBadge();
  // exchange reads and clears the flag in one step, so only the first delivery after a
  // notification launch takes this branch. For example, launched by notification A, the
  // redelivered A replaces the stored infos. A later notification B arriving while inactive goes
  // to PushNotificationManager, and one arriving while active reaches only the push client.
  if (isLaunchedByNotification_.exchange(false)) {
    // The delivery of the notification that launched the app.
    XQJPushInterface::shareInstance()->setUserInfos(userInfo);
  } else if (application.applicationState() != platform::UIApplicationStateActive) {
    PushNotificationManager::didReceiveRemoteNotification(userInfo);
  }
  push.handleRemoteNotification(userInfo);
  // Always reports new data; an empty handler is skipped.
  if (fetchCompletionHandler) fetchCompletionHandler(platform::UIBackgroundFetchResultNewData);
}

// --- Updater.

void AppDelegate::updateCheckResult(int code) { Log::format("updateCheckResult:%d", code); }

std::optional<Value> AppDelegate::dictionaryWithJsonString(const std::optional<std::string>& jsonString) {
  // No text gives nullopt without a log line; parse failures are logged with the parser's
  // description.
  if (!jsonString) return std::nullopt;
  platform::Error error;
  std::optional<Value> parsed = platform::Json::parse(*jsonString, &error);
  if (!parsed) {
    Log::format("json解析失败：%s", error.description.c_str());
    return std::nullopt;
  }
  // The parsed value is returned as is, with no check that it is an object.
  return parsed;
}
