// The app delegate in process: the launch sequence against the recording
// clients, the bundle choice, the sampler's life with the app's state, URL
// opening, and the script exceptions of a launched app.
#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "AppTestSupport.h"
#include "modules/DeviceHelper.h"
#include "updater/tests/XQUpdateUtilsTestSupport.h"
#include "runtime/RootHostView.h"
#include "testsupport/FlowInfoRows.h"
#include "uikit/UIViewController.h"
#include "uikit/UIWindow.h"

namespace fs = std::filesystem;
using apptest::AppTest;
using platform::Array;
using platform::Dictionary;
using platform::RunLoop;
using platform::UIApplication;
using platform::Value;

namespace {

// The client calls, the check's start (code 1) and the bundle line of a
// launch, in order, up to the line that names the bundle. Later codes come
// from the updater's own threads, at any moment.
std::vector<std::string> launchSteps(const std::vector<std::string>& lines) {
  // Stops at the first line starting "running script bundle", so steps logged after the bundle is
  // named never enter the list. Client lines are cut at their first ':', which drops the
  // arguments: "ShareClient setAppKey:k" becomes "ShareClient setAppKey". A line without ':' is
  // kept whole, because find gives npos and substr then takes the rest. Of the update codes only
  // "updateCheckResult:1" is kept. Without a bundle line, every line is scanned.
  std::vector<std::string> steps;
  for (const std::string& line : lines) {
    if (line.starts_with("running script bundle")) {
      steps.push_back("running script bundle");
      break;
    }
    const bool clientCall = line.starts_with("ShareClient ") || line.starts_with("AnalyticsClient ") ||
                            line.starts_with("StoreUpdateChecker ") || line.starts_with("PushClient ");
    if (clientCall) {
      steps.push_back(line.substr(0, line.find(':')));
    } else if (line == "updateCheckResult:1") {
      steps.push_back(line);
    }
  }
  return steps;
}

// Yields the arguments of the index-th recorded call. When there are fewer calls, it yields a
// one-element array "<no call>", so a failed EXPECT_EQ shows that text instead of reading past the
// end.
Array argumentsOf(const std::vector<platform::ServiceCall>& calls, size_t index = 0) {
  return index < calls.size() ? calls[index].arguments : Array{Value("<no call>")};
}

// Counts the rows in the database at DatabaseManager::databasePath(). The state test reads it
// after each sample to see one row added.
int flowInfoRows() { return testsupport::countFlowInfoRows(DatabaseManager::databasePath()); }

// A bundle that registers the entry and logs `label` when it runs.
std::string labelledBundle(const std::string& label) {
  // The app log shows the script's line with a "[JS] " prefix, so the label "waiting bundle" is
  // awaited as "[JS] waiting bundle running".
  return "Bridge.registerApp('Brookmesh', function () { console.log('" + label + " running'); });\n";
}

void writeFile(const std::string& path, const std::string& content) {
  // Parent folders are made first, so a path in a cache folder that does not exist yet can still
  // be written. An existing file is overwritten.
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

}  // namespace

TEST_F(AppTest, LaunchConfiguresTheClientsInOrderThenRunsTheAppBundle) {
  UIApplication& application = UIApplication::sharedApplication();
  // The badge is set to a nonzero value before launch, so the later check that it reads 0 shows
  // that the launch reset it.
  application.setApplicationIconBadgeNumber(4);
  auto delegate = launch();

  const std::vector<std::string> expectedSteps = {
      "ShareClient setLogEnabled",
      "ShareClient setAppKey",
      "ShareClient setWXAppId",
      "ShareClient setQQWithAppId",
      "ShareClient openNewSinaSSOWithRedirectURL",
      "ShareClient openNewSinaSSOWithAppKey",
      "AnalyticsClient startWithAppkey",
      "AnalyticsClient setAppVersion",
      "StoreUpdateChecker checkWithAppkey",
      "ShareClient hideNotInstallPlatforms",
      "AnalyticsClient setLogEnabled",
      "updateCheckResult:1",
      "PushClient registerForRemoteNotificationTypes",
      "PushClient setupWithOption",
      "PushClient setBadge",
      "PushClient resetBadge",
      "running script bundle",
  };
  // Only the prefix up to the bundle line is compared, so update codes from the updater's threads
  // cannot change the order.
  EXPECT_EQ(launchSteps(log_.lines()), expectedSteps);

  // The configuration comes from the app bundle's settings.
  const std::string umengKey = "a7d94be0c2318f6b74ea9d02";
  const auto& share = platform::ShareClient::shared();
  // argumentsOf defaults to index 0, so each check covers only the first call of that name.
  EXPECT_EQ(argumentsOf(share.calls("setLogEnabled")), (Array{true}));
  EXPECT_EQ(argumentsOf(share.calls("setAppKey")), (Array{umengKey}));
  EXPECT_EQ(argumentsOf(share.calls("setWXAppId")),
            (Array{"wx83be29c07fa6d1e4", "9b471fd3a06ec28e5f19b74a03dc6e81", "https://www.example.com/"}));
  EXPECT_EQ(argumentsOf(share.calls("setQQWithAppId")),
            (Array{"1207368519", "Kp3tZqLm8RwYe2Ha", "https://www.example.com/"}));
  EXPECT_EQ(argumentsOf(share.calls("openNewSinaSSOWithRedirectURL")), (Array{"https://www.zandorveth.com/"}));
  EXPECT_EQ(argumentsOf(share.calls("openNewSinaSSOWithAppKey")),
            (Array{"3570418962", "c04d8e2b9a6f17d35e08b2c46f91a7e3", "https://www.zandorveth.com/"}));
  EXPECT_EQ(argumentsOf(share.calls("hideNotInstallPlatforms")),
            (Array{Array{"sina", "qq", "qzone", "wxsession", "wxtimeline"}}));
  const auto& analytics = platform::AnalyticsClient::shared();
  EXPECT_EQ(argumentsOf(analytics.calls("startWithAppkey")), (Array{umengKey, 0, Value()}));
  EXPECT_EQ(argumentsOf(analytics.calls("setAppVersion")), (Array{"1.0.0"}));
  EXPECT_EQ(argumentsOf(analytics.calls("setLogEnabled")), (Array{true}));
  EXPECT_EQ(argumentsOf(platform::StoreUpdateChecker::shared().calls()), (Array{umengKey, Value()}));
  const auto& push = platform::PushClient::shared();
  EXPECT_EQ(argumentsOf(push.calls("registerForRemoteNotificationTypes")), (Array{7, Value()}));
  EXPECT_EQ(argumentsOf(push.calls("setupWithOption")),
            (Array{Dictionary(), "5b1f09ae72d4c68e3f0a91b2", "AppStore", true}));
  // Without a notification in the launch options, the push client never gets
  // handleRemoteNotification.
  EXPECT_TRUE(push.calls("handleRemoteNotification").empty());
  EXPECT_EQ(argumentsOf(push.calls("setBadge")), (Array{0}));
  EXPECT_EQ(application.applicationIconBadgeNumber(), 0);

  // No notification launched the app.
  EXPECT_FALSE(delegate->isLaunchedByNotification());
  EXPECT_FALSE(XQJPushInterface::shareInstance()->userInfos());

  // The app's own bundle runs in a full-screen key window.
  EXPECT_EQ(delegate->scriptBundlePath(), appBundle_ + "/main.jsbundle");
  ASSERT_TRUE(delegate->window());
  EXPECT_TRUE(delegate->window()->isKeyWindow());
  EXPECT_FALSE(delegate->window()->isHidden());
  EXPECT_EQ(application.keyWindow(), delegate->window());
  // dynamic_pointer_cast yields null if the root view is not a RootHostView, and the ASSERT then
  // stops the test before it is dereferenced.
  auto hostView = std::dynamic_pointer_cast<RootHostView>(delegate->window()->rootViewController()->view());
  ASSERT_TRUE(hostView);
  EXPECT_EQ(hostView->rootView(), delegate->rootView());
  EXPECT_EQ(delegate->rootView()->moduleName(), "Brookmesh");
  EXPECT_TRUE(waitForLog("[JS] Brookmesh script: launched without a notification"));
  // Without a notification, the script layer's initial notification evaluates to an empty Value.
  // The next test compares it with the payload.
  EXPECT_EQ(delegate->rootView()->bridge()->evaluateScript(
                "Bridge.constants.PushNotificationManager.initialNotification"),
            Value());

  // The location fix has started; the sampler waits for the activation.
  EXPECT_TRUE(DeviceHelper::shareInstance()->locationManager());
  // The sampler has no check timer until the app is activated; the activation test starts it.
  EXPECT_FALSE(FlowStatisticModel::shareInstance()->checkTimer());
  EXPECT_EQ(delegate->index(), 0);
}

TEST_F(AppTest, LaunchByNotificationGivesItToThePushClientFirstAndKeepsItForTheScriptLayer) {
  const Dictionary payload{{"aps", Dictionary{{"alert", "Traffic report ready"}, {"badge", 1}}}, {"msgId", "42"}};
  auto delegate = launch({{platform::UIApplicationLaunchOptionsRemoteNotificationKey, payload}});

  EXPECT_TRUE(delegate->isLaunchedByNotification());
  EXPECT_EQ(XQJPushInterface::shareInstance()->userInfos(), payload);
  const auto steps = launchSteps(log_.lines());
  ASSERT_FALSE(steps.empty());
  // With a notification, handleRemoteNotification comes first, ahead of the ShareClient setup that
  // otherwise opens the launch.
  EXPECT_EQ(steps.front(), "PushClient handleRemoteNotification");
  EXPECT_EQ(argumentsOf(platform::PushClient::shared().calls("handleRemoteNotification")), (Array{payload}));

  EXPECT_TRUE(waitForLog("[JS] Brookmesh script: launched by notification"));
  // The alert text reaches the log through the script's launch line.
  EXPECT_TRUE(log_.contains("Traffic report ready"));
  EXPECT_EQ(delegate->rootView()->bridge()->evaluateScript(
                "Bridge.constants.PushNotificationManager.initialNotification"),
            Value(payload));
}

// --- Bundle choice.

struct BundleChoice {
  // Shown by PrintTo and used as the test name by the instantiation's name generator.
  const char* name;
  bool waitingBundle;     // an unpacked main.jsbundle waits in the cache
  bool cachedBundle;      // an index.ios.bundle is cached
  bool appHasAssets;      // the app ships its "assets" folder
  const char* runs;       // "waiting", "cached" or "own"
  // Whether the launch must start an update check: it is expected to log code 1 once and send one
  // update request.
  bool checksForUpdate;
};

// Lets gtest print a parameter by its name instead of by its bytes.
void PrintTo(const BundleChoice& choice, std::ostream* out) { *out << choice.name; }

class BundleChoiceTest : public AppTest, public ::testing::WithParamInterface<BundleChoice> {};

TEST_P(BundleChoiceTest, RunsTheChosenBundleAndChecksOnlyWithoutAWaitingOne) {
  const BundleChoice& c = GetParam();
  if (c.waitingBundle) writeFile(cachePath("main.jsbundle"), labelledBundle("waiting bundle"));
  if (c.cachedBundle) writeFile(cachePath("index.ios.bundle"), labelledBundle("cached bundle"));
  // Removing the assets folder makes the cached bundles unusable, as the table's rows without
  // assets show.
  if (!c.appHasAssets) fs::remove_all(appBundle_ + "/assets");
  // What a killed update left goes at every launch, with a check or without.
  const std::vector<std::string> leftovers = {"0123456789abcdef0123456789abcdef_crypt",
                                              "0123456789abcdef0123456789abcdef_decrypt", ".unpacking/main.jsbundle"};
  // The leftovers are planted for every row, so their removal is checked both with an update check
  // and without one.
  for (const std::string& leftover : leftovers) {
    fs::create_directories(fs::path(cachePath(leftover)).parent_path());
    writeFile(cachePath(leftover), "left by a killed update");
  }

  auto delegate = launch();
  // Checked right after launch returns, before any wait for the update.
  for (const std::string& leftover : leftovers) EXPECT_FALSE(fs::exists(cachePath(leftover))) << leftover;

  const std::string runs = c.runs;
  // The waiting and cached rows both expect index.ios.bundle, so a waiting bundle is expected to
  // have taken the cached bundle's place, as its label in the log and its absence at the end show.
  const std::string expectedPath = runs == "own" ? appBundle_ + "/main.jsbundle" : cachePath("index.ios.bundle");
  EXPECT_EQ(delegate->scriptBundlePath(), expectedPath);
  const std::string expectedLine = runs == "waiting"  ? "[JS] waiting bundle running"
                                   : runs == "cached" ? "[JS] cached bundle running"
                                                      : "[JS] Brookmesh script: entry running";
  EXPECT_TRUE(waitForLog(expectedLine));

  // Code 1 comes during the launch, before the bundle is named.
  const auto steps = launchSteps(log_.lines());
  const bool checkedDuringLaunch = std::find(steps.begin(), steps.end(), "updateCheckResult:1") != steps.end();
  EXPECT_EQ(checkedDuringLaunch, c.checksForUpdate);
  // The update is allowed to finish before the requests are counted, so a check still under way
  // does not make the count 0.
  waitForUpdateToEnd();
  EXPECT_EQ(server_.requests("Corvana_GetAppUpdateFile"), c.checksForUpdate ? 1 : 0);
  EXPECT_EQ(log_.count("updateCheckResult:1"), c.checksForUpdate ? 1 : 0);
  if (c.waitingBundle) {
    EXPECT_FALSE(fs::exists(cachePath("main.jsbundle")));
  }
}

// For example, the second row has a waiting bundle but no assets: the app's own bundle runs and no
// check is made. The fourth row, a cached bundle without assets, also runs the own bundle, but it
// still checks.
INSTANTIATE_TEST_SUITE_P(
    AppTest, BundleChoiceTest,
    ::testing::Values(
        BundleChoice{"WaitingBundleIsApplied", true, true, true, "waiting", false},
        BundleChoice{"WaitingBundleWithoutAssetsFallsBackToTheOwnBundle", true, false, false, "own", false},
        BundleChoice{"UsableCachedBundle", false, true, true, "cached", true},
        BundleChoice{"CachedBundleWithoutAssetsIsNotUsed", false, true, false, "own", true},
        BundleChoice{"NothingCached", false, false, true, "own", true}),
    [](const ::testing::TestParamInfo<BundleChoice>& row) { return std::string(row.param.name); });

TEST_F(AppTest, WaitingBundleThatCannotBeMovedRunsTheOwnBundleWithoutACheck) {
  writeFile(cachePath("main.jsbundle"), labelledBundle("waiting bundle"));
  writeFile(cachePath("index.ios.bundle"), labelledBundle("cached bundle"));
  // Making index.ios.bundle unremovable keeps the waiting bundle from taking its place. The test
  // expects the own bundle to run, no check to start, and main.jsbundle to stay in the cache.
  updatetest::Unremovable stuck(cachePath("index.ios.bundle"));
  if (!stuck.active()) GTEST_SKIP() << "this file system cannot make a file unremovable";

  auto delegate = launch();

  EXPECT_EQ(delegate->scriptBundlePath(), appBundle_ + "/main.jsbundle");
  EXPECT_TRUE(waitForLog("[JS] Brookmesh script: entry running"));
  EXPECT_EQ(log_.count("updateCheckResult:1"), 0);
  EXPECT_EQ(server_.requests("Corvana_GetAppUpdateFile"), 0);
  EXPECT_TRUE(fs::exists(cachePath("main.jsbundle")));
}

// --- The app's state.

TEST_F(AppTest, ActivationStartsTheSamplerAndTheBackgroundStopsIt) {
  // A manual clock lets the advances below fire the timers at known moments instead of in real
  // time.
  platform::Clock::useManual(2'000'000'000);
  UIApplication& application = UIApplication::sharedApplication();
  auto delegate = launch();
  waitForUpdateToEnd();
  auto sampler = FlowStatisticModel::shareInstance();
  // A nonzero badge before activation shows that the activation resets it.
  application.setApplicationIconBadgeNumber(2);

  // Each activation samples and reports at once.
  application.becomeActive();
  EXPECT_TRUE(sampler->checkTimer());
  EXPECT_TRUE(sampler->reportTimer());
  EXPECT_EQ(application.applicationIconBadgeNumber(), 0);
  EXPECT_EQ(flowInfoRows(), 1);
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return server_.requests("Meterwise_ReportMonitorRecord") == 1; }, 60));
  EXPECT_EQ(platform::ShareClient::shared().calls("applicationDidBecomeActive").size(), 1u);
  // The count is 2 because the launch calls resetBadge once and the activation calls it again.
  EXPECT_EQ(platform::PushClient::shared().calls("resetBadge").size(), 2u);  // launch and activation

  // Waits until no upload is under way before the second activation, which then adds one row and a
  // second report request.
  RunLoop::main().runUntil([&] { return !sampler->isUploading(); }, 60);
  delegate->applicationDidBecomeActive(application);
  EXPECT_EQ(flowInfoRows(), 2);
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return server_.requests("Meterwise_ReportMonitorRecord") == 2; }, 60));

  // While active the sample timer keeps sampling.
  platform::Clock::advance(10);
  RunLoop::main().runPending();
  EXPECT_EQ(flowInfoRows(), 3);

  RunLoop::main().runUntil([&] { return !sampler->isUploading(); }, 60);
  application.enterBackground();
  EXPECT_FALSE(sampler->checkTimer());
  EXPECT_FALSE(sampler->reportTimer());
  // An hour in the background adds no row and no report, because both timers were removed on
  // entering it.
  platform::Clock::advance(3600);
  RunLoop::main().runPending();
  EXPECT_EQ(flowInfoRows(), 3);
  EXPECT_EQ(server_.requests("Meterwise_ReportMonitorRecord"), 2);
}

TEST_F(AppTest, EveryOpenedURLGoesToTheShareClient) {
  launch();
  struct Case {
    const char* url;
    bool handled;
  };
  const Case cases[] = {
      {"Brookmesh://", false},
      {"Brookmesh://open?from=widget", false},
      {"wx83be29c07fa6d1e4://platformId=wechat", true},
      {"tencent1207368519://qzapp/mqzone/0", true},
      {"QQ47F6FB47://response_from_qq", true},
      {"wb3570418962://response", true},
      {"https://www.example.com/", false},
  };
  UIApplication& application = UIApplication::sharedApplication();
  // Each URL, whether the app's own scheme, a client scheme or a web address, is checked against
  // the value that handleOpenURL returns.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(application.handleOpenURL(c.url, "com.zandorveth.Brookmesh.Gaugelet", Value()), c.handled);
  }
  const auto calls = platform::ShareClient::shared().calls("handleOpenURL");
  // One recorded call per URL, unhandled ones included, in the order they were opened.
  ASSERT_EQ(calls.size(), std::size(cases));
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].arguments, (Array{cases[i].url, false, cases[i].handled}));
  }
}

// --- Script exceptions.

TEST_F(AppTest, FatalScriptExceptionsReloadAtMostFiveTimesPerProcess) {
  // The bundle throws as soon as it is loaded, so every reload fails again.
  writeFile(appBundle_ + "/main.jsbundle", "throw new Error('broken bundle');\n");
  launch();

  ASSERT_TRUE(waitForLog("Script error display"));
  // Six fatal messages are the first run plus five reloads; after the fifth reload the error
  // display is shown instead of a sixth reload.
  EXPECT_EQ(log_.count("FatalJSException message:"), 6);
  EXPECT_EQ(log_.count("Reloading script bundle"), 5);
  EXPECT_EQ(platform::ExceptionsModule::reloadAttempts(), 5);
  EXPECT_TRUE(log_.contains("broken bundle"));
}

TEST_F(AppTest, SoftScriptExceptionIsLoggedAndTheHandlerLivesWithTheDelegate) {
  writeFile(appBundle_ + "/main.jsbundle",
            "Bridge.registerApp('Brookmesh', function () { console.error('soft trouble'); });\n");
  auto delegate = launch();
  EXPECT_TRUE(waitForLog("SoftJSException message:soft trouble,stack:"));
  // While the delegate lives, the exception handler has not been deallocated.
  EXPECT_EQ(log_.count("JSExceptionHandler dealloc"), 0);

  waitForUpdateToEnd();
  // After the shared application is reset and the delegate released, the handler's dealloc is
  // logged exactly once.
  UIApplication::sharedApplication().reset();
  delegate.reset();
  EXPECT_EQ(log_.count("JSExceptionHandler dealloc"), 1);
}

TEST(AppDelegateTest, DictionaryWithJsonString) {
  testsupport::LogCapture log;
  // A missing string yields a false value and logs nothing. Text that is not JSON logs one parse
  // failure, and valid JSON parses down to nested arrays.
  EXPECT_FALSE(AppDelegate::dictionaryWithJsonString(std::nullopt));
  EXPECT_EQ(log.lines().size(), 0u);

  EXPECT_FALSE(AppDelegate::dictionaryWithJsonString("{not json"));
  EXPECT_EQ(log.count("json解析失败："), 1);

  EXPECT_EQ(AppDelegate::dictionaryWithJsonString(R"({"a":[1,"b"]})"),
            Value(Dictionary{{"a", Array{1, "b"}}}));
}
