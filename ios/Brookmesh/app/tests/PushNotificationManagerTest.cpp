// The notification module and the app delegate's remote-notification
// callbacks: permissions, badge, local notifications, the relayed events on a
// real bridge, and the routing of a delivered remote notification.
#include "modules/PushNotificationManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "app/AppDelegate.h"
#include "modules/XQJPushInterface.h"
#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "script/Bridge.h"
#include "script/ExportedMethod.h"
#include "script/RootView.h"
#include "services/PushClient.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDeviceRoot.h"
#include "uikit/UIApplication.h"

using platform::Array;
using platform::Date;
using platform::Dictionary;
using platform::NotificationCenter;
using platform::RunLoop;
using platform::UIApplication;
using platform::Value;

namespace {

// Seconds that a runUntil wait may take before it gives up.
constexpr double kTimeout = 60;
// The manual clock's time: any date that falls back to "now" comes out as exactly this value.
constexpr double kNow = 1'800'000'000;

// Calls an exported method by its script name as the runtime would, then
// runs the main queue, where the module hands its work; returns what the
// callback got, if it was called.
std::optional<Array> callExported(platform::BridgeModule& module, const std::string& scriptName, Array values = {}) {
  // The lookup is by the name the script sees; an unknown name fails the test and returns nullopt
  // instead of crashing.
  const platform::ExportedMethod* method = module.methodNamed(scriptName);
  if (method == nullptr) {
    ADD_FAILURE() << "no exported method " << scriptName;
    return std::nullopt;
  }
  // Shared because each callback lambda holds a copy; all of them write the same slot, so
  // whichever callback runs last decides the result.
  auto response = std::make_shared<std::optional<Array>>();
  platform::ExportedMethod::Arguments arguments;
  arguments.values = std::move(values);
  // One callback for each of the method's parameters, all recording into the same response.
  arguments.callbacks.resize(method->parameterCount());
  for (auto& callback : arguments.callbacks) {
    callback = platform::Callback([response](const Array& r) { *response = r; });
  }
  method->invoke(module, arguments);
  // The module finishes its work on the main queue, so the callback has run only after these
  // pending tasks; if none called it, the result is nullopt.
  RunLoop::main().runPending();
  return *response;
}

// Records the notifications of one name posted while it lives.
class PostRecorder {
 public:
  // The observer captures this, so a recorder has to stay where it was made for as long as it
  // lives.
  explicit PostRecorder(const std::string& name)
      : token_(NotificationCenter::defaultCenter().addObserver(
            name, [this](const std::string&, const Value& userInfo) { posts.push_back(userInfo); })) {}
  // Removing the observer here keeps later posts from calling into a destroyed recorder.
  ~PostRecorder() { NotificationCenter::defaultCenter().removeObserver(token_); }
  std::vector<Value> posts;

 private:
  int token_;
};

class NotificationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A manual clock makes the default fire date of a notification equal kNow, which the cases
    // compare against.
    platform::Clock::useManual(kNow);
    // The application, push client and stored launch payload are shared singletons; resetting them
    // here and again in TearDown keeps one test's state out of the next.
    UIApplication::sharedApplication().reset();
    platform::PushClient::shared().resetForTesting();
    XQJPushInterface::shareInstance()->setUserInfos(std::nullopt);
  }
  void TearDown() override {
    UIApplication::sharedApplication().reset();
    platform::PushClient::shared().resetForTesting();
    XQJPushInterface::shareInstance()->setUserInfos(std::nullopt);
    platform::Clock::useReal();
  }

  // A reference to the application's own list, so it reflects any scheduling or cancelling done
  // after the call.
  const std::vector<std::shared_ptr<platform::UILocalNotification>>& scheduled() {
    return UIApplication::sharedApplication().scheduledLocalNotifications();
  }

  testsupport::TempDeviceRoot root_;
  // Each test gets its own module instance.
  std::shared_ptr<PushNotificationManager> module_ = std::make_shared<PushNotificationManager>();
};

}  // namespace

// --- Exported methods.

TEST_F(NotificationTest, RequestPermissionsAsksForTheTypesNamedTrue) {
  struct Case {
    const char* name;
    Value permissions;
    unsigned types;
  };
  // The expected types are a bit mask: null asks for all three (7), alert alone gives 4, badge
  // with sound gives 3, and a key set to false adds nothing.
  const Case cases[] = {
      {"null asks for all", Value(), 7},
      {"empty asks for none", Dictionary(), 0},
      {"alert only", Dictionary{{"alert", true}}, 4},
      {"badge and sound", Dictionary{{"badge", 1}, {"sound", true}, {"alert", false}}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 99 is registered first so a case asking for nothing must overwrite it with 0 rather than
    // leave the old value.
    UIApplication::sharedApplication().registerUserNotificationSettings({99, Value()});
    callExported(*module_, "requestPermissions", {c.permissions});
    EXPECT_EQ(UIApplication::sharedApplication().currentUserNotificationSettings().types, c.types);
  }
}

TEST_F(NotificationTest, CheckPermissionsAnswersOneOrZeroPerType) {
  UIApplication& application = UIApplication::sharedApplication();
  application.registerUserNotificationSettings({platform::UIUserNotificationTypeSound, Value()});
  EXPECT_EQ(callExported(*module_, "checkPermissions"),
            (Array{Dictionary{{"alert", 0}, {"badge", 0}, {"sound", 1}}}));
  // 7 sets all three types, so every key answers 1.
  application.registerUserNotificationSettings({7, Value()});
  EXPECT_EQ(callExported(*module_, "checkPermissions"),
            (Array{Dictionary{{"alert", 1}, {"badge", 1}, {"sound", 1}}}));
}

TEST_F(NotificationTest, BadgeAndRemoteRegistration) {
  UIApplication& application = UIApplication::sharedApplication();
  callExported(*module_, "setApplicationIconBadgeNumber", {5});
  EXPECT_EQ(application.applicationIconBadgeNumber(), 5);
  EXPECT_EQ(callExported(*module_, "getApplicationIconBadgeNumber"), (Array{5}));

  // Registering settings turns remote registration on; abandonPermissions turns it off again.
  PushNotificationManager::didRegisterUserNotificationSettings({7, Value()});
  EXPECT_TRUE(application.isRegisteredForRemoteNotifications());
  callExported(*module_, "abandonPermissions");
  EXPECT_FALSE(application.isRegisteredForRemoteNotifications());
}

TEST_F(NotificationTest, LocalNotificationsAreMadeFromTheScriptDictionary) {
  testsupport::LogCapture log;
  // An empty dictionary is presented with the defaults of fire date now and the default sound, and
  // presenting never adds it to the scheduled list.
  callExported(*module_, "presentLocalNotification", {Dictionary()});
  platform::UILocalNotification defaults;
  defaults.fireDate = Date(kNow);
  defaults.soundName = platform::UILocalNotificationDefaultSoundName;
  EXPECT_EQ(log.count("Local notification presented: " + platform::Log::escaped(defaults.description())), 1);
  EXPECT_TRUE(scheduled().empty());

  struct Case {
    const char* name;
    Value fireDate;
    Date expected;
  };
  // Numbers are milliseconds: 1'500'000'000'250 ms becomes 1'500'000'000.25 s; text that cannot be
  // read, or no date at all, falls back to kNow.
  const Case cases[] = {
      {"milliseconds since 1970", 0, Date(0)},
      {"milliseconds", 1'500'000'000'250.0, Date(1'500'000'000.25)},
      {"text", "2027-01-15T08:30:00.000+00:00", Date(1'800'001'800)},
      {"unreadable text", "tomorrow", Date(kNow)},
      {"missing", Value(), Date(kNow)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dictionary details{{"alertBody", "Your traffic score is ready"}};
    // The null case leaves the key out entirely instead of storing a null value.
    if (!c.fireDate.isNull()) details["fireDate"] = c.fireDate;
    callExported(*module_, "scheduleLocalNotification", {details});
    ASSERT_FALSE(scheduled().empty());
    EXPECT_EQ(scheduled().back()->fireDate, c.expected);
  }

  callExported(*module_, "scheduleLocalNotification",
               {Dictionary{{"alertBody", "body"},
                           {"alertAction", "open"},
                           {"soundName", "chime.caf"},
                           {"userInfo", Dictionary{{"id", 3}}},
                           {"category", "traffic"}}});
  const auto& last = *scheduled().back();
  EXPECT_EQ(last.alertBody, "body");
  EXPECT_EQ(last.alertAction, "open");
  EXPECT_EQ(last.soundName, "chime.caf");
  EXPECT_EQ(last.userInfo, (Dictionary{{"id", 3}}));
  EXPECT_EQ(last.category, "traffic");
}

TEST_F(NotificationTest, CancelLocalNotificationsMatchesEveryGivenPair) {
  // Four notifications: id as text, id as a number, id with an extra kind, and no userInfo at all.
  const std::vector<std::optional<Dictionary>> userInfos = {
      Dictionary{{"id", "1"}},
      Dictionary{{"id", 1}},
      Dictionary{{"id", 1}, {"kind", "daily"}},
      std::nullopt,
  };
  struct Case {
    const char* name;
    Value given;
    std::vector<size_t> remaining;
  };
  // Example: {"id":1} removes indices 1 and 2 (index 2's extra kind does not stop the match) and
  // keeps 0, whose "1" is text, and 3, which has no userInfo.
  const Case cases[] = {
      {"empty matches all", Dictionary(), {}},
      {"null matches all", Value(), {}},
      {"a number does not match its text", Dictionary{{"id", 1}}, {0, 3}},
      {"every pair must match", Dictionary{{"id", 1}, {"kind", "daily"}}, {0, 1, 3}},
      {"no match", Dictionary{{"id", 2}}, {0, 1, 2, 3}},
  };
  UIApplication& application = UIApplication::sharedApplication();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty schedule so that only its own four notifications are
    // compared.
    application.cancelAllLocalNotifications();
    std::vector<std::shared_ptr<platform::UILocalNotification>> made;
    for (const auto& userInfo : userInfos) {
      made.push_back(std::make_shared<platform::UILocalNotification>());
      made.back()->userInfo = userInfo;
      application.scheduleLocalNotification(made.back());
    }
    callExported(*module_, "cancelLocalNotifications", {c.given});
    std::vector<std::shared_ptr<platform::UILocalNotification>> expected;
    for (size_t index : c.remaining) expected.push_back(made[index]);
    // The comparison is of shared pointers, so the kept entries must be the very objects made, in
    // their original order.
    EXPECT_EQ(scheduled(), expected);
  }

  callExported(*module_, "cancelAllLocalNotifications");
  EXPECT_TRUE(scheduled().empty());
}

TEST_F(NotificationTest, APresentedNotificationIsNotKept) {
  testsupport::LogCapture log;
  auto notification = std::make_shared<platform::UILocalNotification>();
  // The weak pointer can expire only if the application keeps no reference of its own once the
  // local one is dropped.
  notification->alertBody = std::string(1 << 20, 'x');
  std::weak_ptr<platform::UILocalNotification> presented = notification;
  UIApplication::sharedApplication().presentLocalNotificationNow(notification);
  notification.reset();
  EXPECT_TRUE(presented.expired());
  EXPECT_EQ(log.count("Local notification presented: "), 1);
}

// Like the phone, only the soonest to fire stay scheduled; a cancel then
// walks no more than those.
TEST_F(NotificationTest, OnlyTheSoonestToFireStayScheduled) {
  const size_t limit = UIApplication::kScheduledLimit;
  auto schedule = [&](std::optional<double> fireDate, int id) {
    Dictionary details{{"userInfo", Dictionary{{"id", id}}}};
    // The module reads fireDate in milliseconds, so seconds are multiplied by 1000.
    if (fireDate) details["fireDate"] = *fireDate * 1000;
    callExported(*module_, "scheduleLocalNotification", {details});
  };
  auto ids = [&] {
    std::set<long long> kept;
    for (const auto& notification : scheduled()) kept.insert(Value(*notification->userInfo)["id"].intValue());
    return kept;
  };
  // Scheduled out of order: ids 0..limit-1 fire at kNow + 100 + id.
  for (size_t i = 0; i < limit; ++i) {
    // Stepping by 7 scrambles the order in which ids are scheduled, while ids still map to fire
    // dates of kNow + 100 + id.
    const int id = static_cast<int>((i * 7) % limit);
    schedule(kNow + 100 + id, id);
  }
  ASSERT_EQ(scheduled().size(), limit);

  testsupport::LogCapture log;
  schedule(kNow + 100'000, 1000);  // fires after every kept one: dropped itself
  EXPECT_EQ(scheduled().size(), limit);
  EXPECT_EQ(ids().count(1000), 0u);
  schedule(kNow + 1, 1001);  // sooner: the one that fires last goes
  schedule(kNow + 100 + limit - 2, 1002);  // ties with the next latest kept: the newest goes
  EXPECT_EQ(scheduled().size(), limit);
  EXPECT_EQ(ids().count(1001), 1u);
  EXPECT_EQ(ids().count(1002), 0u);
  // Id limit-1 fired last of all, so it is the one that 1001 pushed out.
  EXPECT_EQ(ids().count(static_cast<long long>(limit) - 1), 0u);
  // Id limit-2 survives because on a tie the newest, 1002, is dropped instead.
  EXPECT_EQ(ids().count(static_cast<long long>(limit) - 2), 1u);
  // Three drops: 1000, then limit-1, then 1002.
  EXPECT_EQ(log.count("Local notification dropped: 64 scheduled ones fire no later"), 3);

  schedule(std::nullopt, 1003);  // no date: now, before them all
  EXPECT_EQ(ids().count(1003), 1u);
  // With limit-1 gone, limit-2 now fires last and makes room for 1003.
  EXPECT_EQ(ids().count(static_cast<long long>(limit) - 2), 0u);

  // A cancel frees a slot that nothing refills: notifications dropped earlier do not come back.
  callExported(*module_, "cancelLocalNotifications", {Dictionary{{"id", 1001}}});
  EXPECT_EQ(scheduled().size(), limit - 1);
  EXPECT_EQ(ids().count(1001), 0u);
}

// --- Class methods.

TEST_F(NotificationTest, ClassMethodsPostForTheModule) {
  // The token is written as lowercase hex, two digits per byte, so leading zeros stay; no bytes
  // give an empty string.
  PostRecorder registered(PushNotificationManager::kRemoteNotificationsRegistered);
  PushNotificationManager::didRegisterForRemoteNotificationsWithDeviceToken({0x0a, 0xff, 0x00, 0x7c});
  PushNotificationManager::didRegisterForRemoteNotificationsWithDeviceToken({});
  EXPECT_EQ(registered.posts,
            (std::vector<Value>{Dictionary{{"deviceToken", "0aff007c"}}, Dictionary{{"deviceToken", ""}}}));

  PostRecorder local(PushNotificationManager::kLocalNotificationReceived);
  // A notification with nothing set posts an empty dictionary, with no keys carrying nulls.
  platform::UILocalNotification bare;
  platform::UILocalNotification full;
  full.alertBody = "hello";
  // A Date inside userInfo comes out as null in the post, while the plain number is kept as it is.
  full.userInfo = Dictionary{{"when", Date(5)}, {"id", 7}};
  PushNotificationManager::didReceiveLocalNotification(bare);
  PushNotificationManager::didReceiveLocalNotification(full);
  EXPECT_EQ(local.posts, (std::vector<Value>{Dictionary(), Dictionary{{"alertBody", "hello"},
                                                                       {"userInfo", Dictionary{{"when", Value()},
                                                                                               {"id", 7}}}}}));

  PostRecorder remote(PushNotificationManager::kRemoteNotificationReceived);
  PushNotificationManager::didReceiveRemoteNotification({{"msg", "hi"}});
  EXPECT_EQ(remote.posts, (std::vector<Value>{Dictionary{{"msg", "hi"}}}));
}

// --- On a bridge.

class NotificationBridgeTest : public NotificationTest {
 protected:
  void TearDown() override {
    // The script layer ends before the test does.
    if (rootView_) rootView_->bridge()->invalidate();
    rootView_.reset();
    NotificationTest::TearDown();
  }

  // Starts a bridge on a bundle that logs every event it hears.
  void startBridge(const Dictionary& launchOptions) {
    // The bundle is written into the temporary root, so it disappears together with the test.
    const std::string bundle = root_.path() + "/events.jsbundle";
    std::ofstream(bundle) << R"JS(
['localNotificationReceived', 'remoteNotificationJPush', 'remoteNotificationsRegistered',
 'locationNotificationPost'].forEach(function (name) {
  Bridge.addListener(name, function (body) { console.log('event ' + name + ' ' + JSON.stringify(body)); });
});
Bridge.registerApp('Brookmesh', function () { console.log('listening'); });
)JS";
    // Waiting for "listening" ensures every listener is registered before a test posts anything.
    rootView_ = std::make_shared<platform::RootView>(platform::Bridge::create(bundle, nullptr, launchOptions),
                                                     "Brookmesh", Dictionary());
    ASSERT_TRUE(waitForLog("[JS] listening"));
  }

  // Hides the base class's helper for this fixture, checking the member capture for any occurrence
  // of the text.
  bool waitForLog(const std::string& text) {
    return RunLoop::main().runUntil([&] { return log_.contains(text); }, kTimeout);
  }

  testsupport::LogCapture log_;
  std::shared_ptr<platform::RootView> rootView_;
};

TEST_F(NotificationBridgeTest, RelaysTheFourNotificationsAsEvents) {
  startBridge({});
  NotificationCenter& center = NotificationCenter::defaultCenter();
  // Posted under "locationNotificationPosted", the event reaches the script as
  // "locationNotificationPost".
  center.post("locationNotificationPosted", Dictionary{{"province", "Zhejiang"}});
  PushNotificationManager::didReceiveRemoteNotification({{"msg", "hi"}});
  PushNotificationManager::didRegisterForRemoteNotificationsWithDeviceToken({0x01, 0xab});
  platform::UILocalNotification local;
  local.alertBody = "time";
  PushNotificationManager::didReceiveLocalNotification(local);

  EXPECT_TRUE(waitForLog(R"([JS] event locationNotificationPost {"province":"Zhejiang"})"));
  EXPECT_TRUE(waitForLog(R"([JS] event remoteNotificationJPush {"msg":"hi"})"));
  EXPECT_TRUE(waitForLog(R"([JS] event remoteNotificationsRegistered {"deviceToken":"01ab"})"));
  EXPECT_TRUE(waitForLog(R"([JS] event localNotificationReceived {"alertBody":"time"})"));
  // Without a launch notification the exported constant still has the key, set to null.
  EXPECT_EQ(rootView_->bridge()->evaluateScript("Bridge.constants.PushNotificationManager"),
            Value(Dictionary{{"initialNotification", Value()}}));

  // Once the bridge is gone, nothing observes.
  rootView_->bridge()->invalidate();
  rootView_.reset();
  // Posted after invalidation: no "Hunan" in the log shows the observers were removed together
  // with the bridge.
  center.post("locationNotificationPosted", Dictionary{{"province", "Hunan"}});
  EXPECT_FALSE(log_.contains("Hunan"));
}

TEST_F(NotificationBridgeTest, ExportsTheLaunchNotification) {
  const Dictionary payload{{"aps", Dictionary{{"alert", "hello"}}}, {"id", 9}};
  startBridge({{platform::UIApplicationLaunchOptionsRemoteNotificationKey, payload}});
  EXPECT_EQ(rootView_->bridge()->evaluateScript("Bridge.constants.PushNotificationManager.initialNotification"),
            Value(payload));
}

// --- The app delegate's callbacks.

TEST_F(NotificationTest, DeliveryIsStoredSentOrOnlyHandledByThePushClient) {
  enum class Route { Stored, Sent, PushClientOnly };
  struct Case {
    const char* name;
    bool launchedByNotification;
    platform::UIApplicationState state;
    Route route;
  };
  // The route depends on two inputs: the first delivery after a notification launch is stored
  // whatever the state, otherwise active only reaches the push client, and inactive or background
  // is also posted.
  const Case cases[] = {
      {"first after a notification launch, active", true, platform::UIApplicationStateActive, Route::Stored},
      {"first after a notification launch, background", true, platform::UIApplicationStateBackground, Route::Stored},
      {"active", false, platform::UIApplicationStateActive, Route::PushClientOnly},
      {"inactive", false, platform::UIApplicationStateInactive, Route::Sent},
      {"background", false, platform::UIApplicationStateBackground, Route::Sent},
  };
  const Dictionary launchPayload{{"msg", "launch"}};
  const Dictionary payload{{"aps", Dictionary{{"alert", "Monthly report"}}}, {"n", 2}};
  UIApplication& application = UIApplication::sharedApplication();
  platform::PushClient& push = platform::PushClient::shared();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case resets the application and push client and sets badge 3, so clearing it to 0 can
    // be checked.
    application.reset();
    push.resetForTesting();
    if (c.state == platform::UIApplicationStateActive) application.becomeActive();
    if (c.state == platform::UIApplicationStateBackground) application.enterBackground();
    ASSERT_EQ(application.applicationState(), c.state);
    application.setApplicationIconBadgeNumber(3);
    XQJPushInterface::shareInstance()->setUserInfos(c.launchedByNotification ? std::optional(launchPayload)
                                                                             : std::nullopt);
    auto delegate = std::make_shared<AppDelegate>();
    delegate->setIsLaunchedByNotification(c.launchedByNotification);

    // Posted before the push client sees the payload.
    std::vector<size_t> handledWhenPosted;
    // Counts handleRemoteNotification calls at the moment of posting; a Sent route expecting {0}
    // shows the post comes before the push client handles the payload.
    int token = NotificationCenter::defaultCenter().addObserver(
        PushNotificationManager::kRemoteNotificationReceived, [&](const std::string&, const Value& userInfo) {
          EXPECT_EQ(userInfo, Value(payload));
          handledWhenPosted.push_back(push.calls("handleRemoteNotification").size());
        });
    std::vector<platform::UIBackgroundFetchResult> results;
    delegate->didReceiveRemoteNotification(application, payload,
                                           [&](platform::UIBackgroundFetchResult r) { results.push_back(r); });
    NotificationCenter::defaultCenter().removeObserver(token);

    // Every route finishes the completion handler exactly once with NewData.
    EXPECT_EQ(results, std::vector{platform::UIBackgroundFetchResultNewData});
    EXPECT_EQ(application.applicationIconBadgeNumber(), 0);
    // Every route makes the same three push calls in this order: set badge to 0, reset badge, then
    // handle the payload.
    ASSERT_EQ(push.calls().size(), 3u);
    EXPECT_EQ(push.calls()[0].operation, "setBadge");
    EXPECT_EQ(push.calls()[0].arguments, Array{0});
    EXPECT_EQ(push.calls()[1].operation, "resetBadge");
    EXPECT_EQ(push.calls()[2].operation, "handleRemoteNotification");
    EXPECT_EQ(push.calls()[2].arguments, Array{payload});
    // Any delivery clears the launch flag, whether or not it was set.
    EXPECT_FALSE(delegate->isLaunchedByNotification());
    // A stored delivery replaces the launch payload; other routes leave whatever was stored
    // before.
    EXPECT_EQ(XQJPushInterface::shareInstance()->userInfos(),
              c.route == Route::Stored ? std::optional(payload)
              : c.launchedByNotification ? std::optional(launchPayload)
                                         : std::nullopt);
    EXPECT_EQ(handledWhenPosted, c.route == Route::Sent ? std::vector<size_t>{0} : std::vector<size_t>{});
  }
}

TEST_F(NotificationTest, OnlyTheFirstDeliveryAfterANotificationLaunchIsStored) {
  UIApplication& application = UIApplication::sharedApplication();
  application.enterBackground();
  auto delegate = std::make_shared<AppDelegate>();
  delegate->setIsLaunchedByNotification(true);
  XQJPushInterface::shareInstance()->setUserInfos(Dictionary{{"msg", "launch"}});
  PostRecorder sent(PushNotificationManager::kRemoteNotificationReceived);

  // The flag makes the second delivery stored; since that clears it, the third, in the background,
  // is posted instead.
  delegate->didReceiveRemoteNotification(application, {{"msg", "second"}}, nullptr);
  delegate->didReceiveRemoteNotification(application, {{"msg", "third"}}, nullptr);

  EXPECT_EQ(XQJPushInterface::shareInstance()->userInfos(), (Dictionary{{"msg", "second"}}));
  EXPECT_EQ(sent.posts, (std::vector<Value>{Dictionary{{"msg", "third"}}}));
}

TEST_F(NotificationTest, TokenFailureAndPlainDeliveryGoOnlyWhereTheyBelong) {
  UIApplication& application = UIApplication::sharedApplication();
  platform::PushClient& push = platform::PushClient::shared();
  auto delegate = std::make_shared<AppDelegate>();
  // The delegate is attached so that the application forwards the token and the error to it.
  application.setDelegate(delegate);
  PostRecorder registered(PushNotificationManager::kRemoteNotificationsRegistered);
  PostRecorder sent(PushNotificationManager::kRemoteNotificationReceived);
  testsupport::LogCapture log;

  // The token reaches the push client as raw bytes and produces no registered event.
  application.deliverDeviceToken({0xde, 0xad});
  EXPECT_EQ(push.calls("registerDeviceToken").size(), 1u);
  EXPECT_EQ(push.calls("registerDeviceToken")[0].arguments, (Array{platform::Bytes{0xde, 0xad}}));
  EXPECT_TRUE(registered.posts.empty());

  // The error is logged in the form domain, code and quoted description.
  application.deliverRegistrationError({"NSCocoaErrorDomain", 3000, "no valid aps-environment", {}});
  EXPECT_TRUE(log.contains("did Fail To Register For Remote Notifications With Error: "
                           "Error Domain=NSCocoaErrorDomain Code=3000 \"no valid aps-environment\""));

  application.setApplicationIconBadgeNumber(6);
  // Called without a completion handler, the payload only reaches the push client: the badge keeps
  // 6 and nothing is posted.
  delegate->didReceiveRemoteNotification(application, Dictionary{{"msg", "plain"}});
  ASSERT_EQ(push.calls().size(), 2u);
  EXPECT_EQ(push.calls()[1].operation, "handleRemoteNotification");
  EXPECT_EQ(application.applicationIconBadgeNumber(), 6);
  EXPECT_TRUE(sent.posts.empty());
}
