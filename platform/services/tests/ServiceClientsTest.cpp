/*
 * Exercises the shared analytics, share, store-update and push clients through their recorded call
 * histories, their log lines and the answers they draw from a device profile. The clients are
 * process-wide singletons that keep history and settings, so SetUp resets all four before each
 * test. writeProfile writes device.json into the temporary device root, and later calls on a
 * client reflect it. Share completions are queued on the main run loop and arrive only when the
 * test runs it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "services/AnalyticsClient.h"
#include "services/PushClient.h"
#include "services/ShareClient.h"
#include "services/StoreUpdateChecker.h"
#include "testsupport/HeapInUse.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDeviceRoot.h"

using platform::AnalyticsClient;
using platform::ShareClient;
using platform::Value;

namespace {

class ServiceClientsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AnalyticsClient::shared().resetForTesting();
    ShareClient::shared().resetForTesting();
    platform::StoreUpdateChecker::shared().resetForTesting();
    platform::PushClient::shared().resetForTesting();
  }
  void TearDown() override { platform::PushClient::shared().resetForTesting(); }
  // ASSERT_TRUE here returns only from this helper, so a failed write stops the profile from being
  // written but the calling test carries on.
  void writeProfile(const std::string& json) {
    ASSERT_TRUE(platform::Files::writeAtomically(root.path() + "/device.json", json));
  }

  // Temporary device root; device.json is written under its path and lives only as long as the
  // test.
  testsupport::TempDeviceRoot root;
};

TEST_F(ServiceClientsTest, AnalyticsRecordsArgumentsUnchangedAndMissingOnesAsNull) {
  auto& analytics = AnalyticsClient::shared();
  // A missing option is recorded as a null Value, as calls[0] shows: {"key", 0, null}.
  analytics.startWithAppkey("key", 0, std::nullopt);
  // A negative duration is recorded as given, with no clamping.
  analytics.eventDurations("e", -5);
  analytics.event("e", platform::Dictionary{{"k", 1}}, 0);
  analytics.setLocation(31.5, -121.25);
  analytics.logPageView(std::nullopt, 3);

  // One record per call, in call order, each with an operation name and its arguments.
  auto calls = analytics.calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].arguments, (platform::Array{"key", 0, Value()}));
  EXPECT_EQ(calls[1].operation, "event:durations");
  EXPECT_EQ(calls[1].arguments[1], Value(-5));
  EXPECT_EQ(calls[2].operation, "event:attributes:counter");
  EXPECT_EQ(calls[3].arguments, (platform::Array{31.5, -121.25}));
  EXPECT_TRUE(calls[4].arguments[0].isNull());
}

TEST_F(ServiceClientsTest, AnalyticsAnswersOnlineParamsAndAdAddressFromTheProfile) {
  auto& analytics = AnalyticsClient::shared();
  // With no profile written, all three answers are empty.
  EXPECT_FALSE(analytics.getConfigParams());
  EXPECT_FALSE(analytics.getConfigParams("k"));
  EXPECT_FALSE(analytics.getAdURL());

  // The profile holds two online params, so getConfigParams() with no key gives the whole map
  // (size 2). With a key it gives one value, and an absent key gives nothing.
  writeProfile(R"({"analytics": {"onlineParams": {"k": "v", "n": 2}, "adURL": "http://127.0.0.1/ad"}})");
  EXPECT_EQ(analytics.getConfigParams("k"), Value("v"));
  EXPECT_FALSE(analytics.getConfigParams("absent"));
  EXPECT_EQ(analytics.getConfigParams()->size(), 2u);
  EXPECT_EQ(analytics.getAdURL(), "http://127.0.0.1/ad");
}

TEST_F(ServiceClientsTest, ShareSecretsAreRecordedButNeverLogged) {
  // Collects every log line written while it exists.
  testsupport::LogCapture log;
  auto& share = ShareClient::shared();
  share.setWXAppId("wxid", "wechat-secret", "http://r");
  share.setQQWithAppId("1207368519", "qq-key", "http://r");
  share.openNewSinaSSOWithAppKey("3570418962", "weibo-secret", "http://w");
  for (const char* secret : {"wechat-secret", "qq-key", "weibo-secret"}) EXPECT_FALSE(log.contains(secret)) << secret;
  // The secret (second) argument is logged as <hidden>, while the id and redirect URL appear as
  // given.
  EXPECT_TRUE(log.contains("ShareClient setWXAppId: wxid, <hidden>, http://r"));
  // The call record keeps the secret unmasked; only the log hides it.
  EXPECT_EQ(share.calls("setWXAppId").at(0).arguments[1], Value("wechat-secret"));
}

TEST_F(ServiceClientsTest, ShareHandlesOnlyItsAdaptersUrls) {
  auto& share = ShareClient::shared();
  // A scheme is handled only after its adapter has been configured with the matching id.
  EXPECT_FALSE(share.handleOpenURL("wx83be29c07fa6d1e4://oauth"));  // not configured yet
  share.setWXAppId("wx83be29c07fa6d1e4", "s", "http://r");
  share.setQQWithAppId("1207368519", "k", "http://r");
  share.openNewSinaSSOWithAppKey("3570418962", "s", "http://w");
  // Each configured adapter answers for its own schemes, and case is ignored (the upper-case id is
  // accepted). An unknown scheme, a different id, the id outside the scheme (as a host) and text
  // with no scheme are all refused.
  const std::pair<const char*, bool> cases[] = {
      {"wx83be29c07fa6d1e4://oauth?code=1", true},
      {"WX83BE29C07FA6D1E4://pay", true},
      {"tencent1207368519://qzapp", true},
      {"QQ47F6FB47://response", true},
      {"wb3570418962://response", true},
      {"Brookmesh://", false},
      {"wx0000://", false},
      {"http://wx83be29c07fa6d1e4", false},
      {"no url", false},
  };
  for (const auto& [url, handled] : cases) EXPECT_EQ(share.handleOpenURL(url), handled) << url;
}

TEST_F(ServiceClientsTest, ShareHidesPlatformsWhoseAppIsMissing) {
  auto& share = ShareClient::shared();
  const std::vector<std::string> all{"sina", "qq", "qzone", "wxsession", "wxtimeline"};
  // With no profile, no scheme counts as installed, so every platform is hidden, in the order
  // given.
  share.hideNotInstallPlatforms(all);
  EXPECT_EQ(share.hiddenPlatforms(), all);
  writeProfile(R"({"installedSchemes": ["weixin"]})");
  // With only "weixin" listed as installed, the two platforms it serves are shown and the other
  // three stay hidden, keeping their input order.
  share.hideNotInstallPlatforms(all);
  EXPECT_EQ(share.hiddenPlatforms(), (std::vector<std::string>{"sina", "qq", "qzone"}));
}

TEST_F(ServiceClientsTest, SharePostCombinesDefaultDataAndAnswersFromInstalledApps) {
  writeProfile(R"({"installedSchemes": ["weixin"]})");
  auto& share = ShareClient::shared();
  platform::ShareData data;
  // The default data supplies title, URL and message type for the wxsession platform; a post adds
  // only its text.
  data.wechatSessionData = {platform::ShareData::kWXMessageTypeWeb, "Title", "http://page"};
  share.setDefaultData(data);
  EXPECT_EQ(share.defaultData().wechatSessionData.url, "http://page");

  std::vector<int> codes;
  auto collect = [&](const ShareClient::Response& r) { codes.push_back(r.responseCode); };
  // The wxsession post succeeds because its scheme is installed; the qq post reports
  // kResponseCodeNotInstalled.
  share.postSNS({"wxsession"}, "text", nullptr, std::nullopt, std::nullopt, nullptr, collect);
  share.postSNS({"qq"}, "text", nullptr, std::nullopt, std::nullopt, nullptr, collect);
  // The completions are not called inside postSNS.
  EXPECT_TRUE(codes.empty());  // completions come on the main run loop
  // runPending delivers both completions in the order the posts were made.
  platform::RunLoop::main().runPending();
  EXPECT_EQ(codes, (std::vector<int>{ShareClient::kResponseCodeSuccess, ShareClient::kResponseCodeNotInstalled}));

  // The second argument of the first postSNS record is the array of per-platform payloads: default
  // data merged with the posted content. kWXMessageTypeWeb is recorded as 4.
  auto post = share.calls("postSNS").at(0).arguments;
  const Value& posted = post[1].array().at(0);
  EXPECT_EQ(posted["title"], Value("Title"));
  EXPECT_EQ(posted["url"], Value("http://page"));
  EXPECT_EQ(posted["wxMessageType"], Value(4));
  EXPECT_EQ(posted["content"], Value("text"));
}

TEST_F(ServiceClientsTest, CallsAreLoggedOnOneLine) {
  testsupport::LogCapture log;
  ShareClient::shared().hideNotInstallPlatforms({"sina", "qq"});
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find('\n'), std::string::npos) << lines[0];
  // A list argument is logged inline as "( sina, qq )", so the whole call stays on one line.
  EXPECT_TRUE(log.contains("ShareClient hideNotInstallPlatforms: ( sina, qq )")) << lines[0];
}

TEST_F(ServiceClientsTest, StoreUpdateCheckIsRecorded) {
  platform::StoreUpdateChecker::shared().checkWithAppkey("key", std::nullopt);
  auto calls = platform::StoreUpdateChecker::shared().calls();
  ASSERT_EQ(calls.size(), 1u);
  // The missing option is recorded as null.
  EXPECT_EQ(calls[0].arguments, (platform::Array{"key", Value()}));
}

// A client's history: a long series of calls with large payloads leaves
// only the last kHistoryLimit calls, each argument in short, and holds no
// more memory than that.
TEST_F(ServiceClientsTest, ALongSeriesOfCallsLeavesABoundedHistory) {
  using platform::CallRecorder;
  using platform::ServiceCall;
  // One kind of recorded call: how to make it with a payload, and how to read back its client's
  // history.
  struct Case {
    const char* name;
    std::function<void(const std::string& payload)> call;
    std::function<std::vector<ServiceCall>()> calls;
    // SIZE_MAX marks a call whose arguments hold no payload; the badge call passes only the
    // payload's length.
    size_t payloadAt;  // the argument that holds the payload, if any
  };
  auto& push = platform::PushClient::shared();
  auto& share = ShareClient::shared();
  auto& analytics = AnalyticsClient::shared();
  auto& store = platform::StoreUpdateChecker::shared();
  const Case cases[] = {
      {"push notifications", [&](const std::string& p) { push.handleRemoteNotification({{"aps", p}}); },
       [&] { return push.calls(); }, 0},
      {"badge calls", [&](const std::string& p) { push.setBadge(static_cast<int>(p.size())); },
       [&] { return push.calls(); }, SIZE_MAX},
      {"URLs handed to the share client", [&](const std::string& p) { share.handleOpenURL("wx83://x?" + p); },
       [&] { return share.calls(); }, 0},
      {"analytics events",
       [&](const std::string& p) { analytics.event("e", platform::Dictionary{{"payload", p}}); },
       [&] { return analytics.calls(); }, 1},
      {"store update checks", [&](const std::string& p) { store.checkWithAppkey(p, std::nullopt); },
       [&] { return store.calls(); }, 0},
  };
  constexpr int kCalls = 300;
  // 300 calls of 65,536 bytes is 19,660,800 bytes passed in over each case.
  constexpr size_t kPayloadBytes = 64 * 1024;  // 19 MiB over the series
  // Keeps 300 long log lines from being written during the series; restored at the end.
  platform::Log::setQuiet(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Heap is measured per case, so each client's retention is judged on its own.
    const long long before = testsupport::heapInUseBytes();
    for (int i = 0; i < kCalls; ++i) {
      std::string payload = "call " + std::to_string(i) + " ";
      // The "call i " prefix stays at the start of the padded payload, so even a shortened
      // argument still shows which call it came from.
      payload.resize(kPayloadBytes, 'x');
      c.call(payload);
    }
    const long long held = testsupport::heapInUseBytes() - before;
    // 4LL << 20 is 4,194,304 bytes, far below the roughly 19 MiB passed in, so the payloads cannot
    // be held whole.
    EXPECT_LT(held, 4LL << 20);

    const std::vector<ServiceCall> kept = c.calls();
    // Older calls are dropped, leaving exactly kHistoryLimit records.
    ASSERT_EQ(kept.size(), CallRecorder::kHistoryLimit);
    for (const ServiceCall& call : kept) {
      for (const Value& argument : call.arguments) EXPECT_LE(argument.description().size(), CallRecorder::kArgumentLimit);
    }
    if (c.payloadAt != SIZE_MAX) {
      const std::string first = kept.front().arguments.at(c.payloadAt).description();
      const std::string last = kept.back().arguments.at(c.payloadAt).description();
      // The oldest record kept must be call kCalls - kHistoryLimit, the first one not yet dropped;
      // the newest must be call 299.
      EXPECT_NE(first.find("call " + std::to_string(kCalls - CallRecorder::kHistoryLimit) + " "), std::string::npos);
      EXPECT_NE(last.find("call " + std::to_string(kCalls - 1) + " "), std::string::npos);
      // A shortened argument ends with a "[N bytes in all]" marker.
      EXPECT_NE(last.find(" bytes in all]"), std::string::npos) << "kept in short";
    }
  }
  platform::Log::setQuiet(false);
}

TEST_F(ServiceClientsTest, ALongArgumentIsLoggedAndKeptInShort) {
  testsupport::LogCapture log;
  // 9 + 10000 + 3 gives a URL of 10,012 bytes, so the marker reads "[10012 bytes in all]".
  const std::string url = "wx83://x?" + std::string(10000, 'y') + "end";
  ShareClient::shared().handleOpenURL(url);
  const Value kept = ShareClient::shared().calls().at(0).arguments.at(0);
  ASSERT_TRUE(kept.isText());
  EXPECT_LE(kept.text().size(), platform::CallRecorder::kArgumentLimit);
  // rfind with position 0 is a starts-with test: the shortened text keeps the URL's beginning.
  EXPECT_EQ(kept.text().rfind("wx83://x?yyy", 0), 0u);
  EXPECT_NE(kept.text().find(" ... [" + std::to_string(url.size()) + " bytes in all]"), std::string::npos);
  // The third argument, false, is far under the limit and stays a boolean Value.
  EXPECT_EQ(ShareClient::shared().calls().at(0).arguments.at(2), Value(false)) << "short arguments are kept as given";
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.contains("ShareClient handleOpenURL: wx83://x?yyy")) << log.lines()[0];
  // In the log line, the shortened URL is followed by the two other arguments, which are logged as
  // 0.
  EXPECT_TRUE(log.contains(" bytes in all], 0, 0"));
}

}  // namespace
