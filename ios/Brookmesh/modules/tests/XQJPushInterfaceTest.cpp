/*
 * Tests the push module's exported methods against the recording push client: launch payload
 * reads, tag and alias passing, the push configuration cached in the standard preferences, and the
 * shared instance. The fixture's own module stands for the instance the runtime makes. Launch data
 * lives on the process-wide shared instance, so getPushInfos must read through the shared one.
 * SetUp and TearDown reset the client's recorded calls, and TearDown also clears the shared
 * payload, so no test sees another's launch data.
 */
#include "ModuleTestSupport.h"
#include "modules/XQJPushInterface.h"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>
#include <vector>

#include "foundation/Files.h"
#include "foundation/Preferences.h"
#include "foundation/RunLoop.h"
#include "script/Bridge.h"
#include "script/ExportedMethod.h"
#include "services/PushClient.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDeviceRoot.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

using moduletest::callExported;

class XQJPushInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::PushClient::shared().resetForTesting(); }
  void TearDown() override {
    XQJPushInterface::shareInstance()->setUserInfos(std::nullopt);
    platform::PushClient::shared().resetForTesting();
  }

  testsupport::TempDeviceRoot root;
  XQJPushInterface module;  // the runtime's own instance, not the shared one
};

TEST_F(XQJPushInterfaceTest, GetPushInfosAnswersFromTheSharedInstance) {
  const Dictionary payload{{"aps", Dictionary{{"alert", "hello"}}}, {"id", 7}};
  struct Case {
    const char* name;
    std::optional<Dictionary> launch;
    Value expected;
  };
  // An empty payload counts as no launch: isLaunch is "0", just as for nullopt, and userInfos is
  // an empty dictionary in both cases.
  const Case cases[] = {
      {"no launch", std::nullopt, Dictionary{{"isLaunch", "0"}, {"userInfos", Dictionary()}}},
      {"launch payload", payload, Dictionary{{"isLaunch", "1"}, {"userInfos", payload}}},
      {"empty payload", Dictionary(), Dictionary{{"isLaunch", "0"}, {"userInfos", Dictionary()}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    XQJPushInterface::shareInstance()->setUserInfos(c.launch);
    // The fixture's module holds no payload of its own, so the answers below can only come from
    // the shared instance.
    EXPECT_FALSE(module.userInfos());
    for (int call = 0; call < 2; ++call) {  // reading changes nothing
      auto response = callExported(module, "getPushInfos");
      ASSERT_TRUE(response);
      // getPushInfos answers one argument: a dictionary whose isLaunch is the text "1" or "0".
      EXPECT_EQ(*response, Array{c.expected});
    }
  }
}

TEST_F(XQJPushInterfaceTest, SetTagsPassesASetWithoutAlias) {
  // Duplicates collapse and the order becomes that of a set: ["vip","beta","vip"] reaches the
  // client as ["beta","vip"].
  callExported(module, "setTags", {Array{"vip", "beta", "vip"}});
  callExported(module, "setTags", {Value()});
  auto calls = platform::PushClient::shared().calls("setTags");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].arguments[0], Value(Array{"beta", "vip"}));
  // The second argument, the alias, is null for setTags.
  EXPECT_TRUE(calls[0].arguments[1].isNull());
  EXPECT_EQ(calls[1].arguments[0], Value(Array()));  // a null array is the empty set
  // The last call passed the empty set, and the client then holds no tags.
  EXPECT_TRUE(platform::PushClient::shared().tags().empty());
}

// A script's sparse array of tags is many nulls: the call says so in one line.
TEST_F(XQJPushInterfaceTest, TagsThatAreNotTextsAreIgnoredInOneLine) {
  struct Case {
    const char* name;
    Array tags;
    const char* line;  // nullptr: none
  };
  // Array(10000) gives 10000 null entries, like a sparse script array, followed by one text at the
  // end.
  Array holes(10000);
  holes.push_back("kept");
  const Case cases[] = {
      {"all texts", Array{"a", "b"}, nullptr},
      {"one number", Array{"a", 7}, "setJPushTags: ignoring a tag that is not a text: 7"},
      {"10,000 holes", holes, "setJPushTags: ignoring 10000 tags that are not texts, the first: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::LogCapture log;
    callExported(module, "setTags", {c.tags});
    // Each call logs at most one line. A single number is named in full, while 10000 nulls give a
    // count and the first one, not 10000 lines.
    EXPECT_EQ(log.count("setJPushTags"), c.line ? 1 : 0);
    if (c.line) {
      EXPECT_TRUE(log.contains(c.line));
    }
  }
  // Each setTags replaces the set, so only the text tag of the last case remains.
  EXPECT_EQ(platform::PushClient::shared().tags(), (std::set<std::string>{"kept"}));
}

TEST_F(XQJPushInterfaceTest, SetAliasPassesTheTextOrNull) {
  EXPECT_FALSE(callExported(module, "setAlias", {"user-1"}));  // no callback
  // A null alias is passed on as null, yet the recording client's alias stays "user-1" afterwards.
  callExported(module, "setAlias", {Value()});
  auto calls = platform::PushClient::shared().calls("setAlias");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].arguments[0], Value("user-1"));
  EXPECT_TRUE(calls[1].arguments[0].isNull());
  EXPECT_EQ(platform::PushClient::shared().alias(), "user-1");
}

TEST_F(XQJPushInterfaceTest, CleanAfterCacheLeavesAnEmptyDictionary) {
  auto preferences = platform::Preferences::standard();
  // A dictionary is stored under kUserInfosKey; cleanPushConfigurs writes an empty dictionary
  // instead of removing the key, and only nullopt removes it.
  XQJPushInterface::cachePushConfigurs(Dictionary{{"a", 1}});
  EXPECT_EQ(preferences->object(XQJPushInterface::kUserInfosKey), Value(Dictionary{{"a", 1}}));
  module.cleanPushConfigurs();
  EXPECT_TRUE(preferences->has(XQJPushInterface::kUserInfosKey));
  EXPECT_EQ(preferences->object(XQJPushInterface::kUserInfosKey), Value(Dictionary()));
  XQJPushInterface::cachePushConfigurs(std::nullopt);
  EXPECT_FALSE(preferences->has(XQJPushInterface::kUserInfosKey));
}

TEST_F(XQJPushInterfaceTest, SharedInstanceIsOneAcrossThreads) {
  std::vector<std::future<XQJPushInterface*>> futures;
  // Eight threads ask for the shared instance at once, and every pointer must be the same one.
  for (int i = 0; i < 8; ++i) {
    futures.push_back(std::async(std::launch::async, [] { return XQJPushInterface::shareInstance().get(); }));
  }
  for (auto& f : futures) EXPECT_EQ(f.get(), XQJPushInterface::shareInstance().get());
  // The fixture's own module is a different object from the shared instance.
  EXPECT_NE(XQJPushInterface::shareInstance().get(), &module);
}

}  // namespace

namespace {

// The script layer sees the module under its class name and gets the answer
// of the shared instance.
TEST(XQJPushInterfaceScriptTest, BundleReadsTheLaunchNotification) {
  // Runs a real bridge on a one-line script bundle. The runtime makes its own module instance, yet
  // the answer carries the shared instance's payload.
  testsupport::TempDeviceRoot root;
  XQJPushInterface::shareInstance()->setUserInfos(Dictionary{{"id", 7}});
  std::string bundle = root.path() + "/main.jsbundle";
  ASSERT_TRUE(platform::Files::writeAtomically(
      bundle, "Bridge.modules.XQJPushInterface.getPushInfos(function (infos) { globalThis.infos = infos; });"));
  auto bridge = platform::Bridge::create(bundle, nullptr, {});
  Value infos;
  platform::RunLoop::main().runUntil(
      [&] {
        // An undefined globalThis.infos maps to null, so the loop keeps running until the callback
        // has set it.
        infos = bridge->evaluateScript("globalThis.infos === undefined ? null : globalThis.infos").value_or(Value());
        return !infos.isNull();
      },
      20);
  // The bridge is invalidated and the shared payload cleared before the check, so a failing check
  // leaves neither behind.
  bridge->invalidate();
  XQJPushInterface::shareInstance()->setUserInfos(std::nullopt);
  EXPECT_EQ(infos, Value(Dictionary{{"isLaunch", "1"}, {"userInfos", Dictionary{{"id", 7}}}}));
}

}  // namespace
