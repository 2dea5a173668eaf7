#include "services/PushClient.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/Clock.h"
#include "foundation/Files.h"
#include "foundation/RunLoop.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDeviceRoot.h"

using platform::Dictionary;
using platform::PushClient;
using platform::PushInbox;
using platform::RunLoop;
using platform::Value;

namespace {

class PushClientTest : public ::testing::Test {
 protected:
  void SetUp() override { client.resetForTesting(); }
  void TearDown() override {
    client.resetForTesting();
    platform::Clock::useReal();
    RunLoop::main().runPending();
  }

  void drop(const std::string& name, const std::string& contents) {
    ASSERT_TRUE(platform::Files::writeAtomically(PushInbox::folderPath() + "/" + name, contents));
  }
  void collectNotifications() {
    client.setRemoteNotificationHandler([this](const Dictionary& n) { received.push_back(n); });
  }

  testsupport::TempDeviceRoot root;
  PushClient& client = PushClient::shared();
  std::vector<Dictionary> received;
};

TEST_F(PushClientTest, RecordsWhatItIsGiven) {
  client.registerForRemoteNotificationTypes(7, Value());
  client.handleRemoteNotification({{"aps", Dictionary{{"alert", "hi"}}}});
  client.setBadge(3);
  EXPECT_EQ(client.badge(), 3);
  client.resetBadge();
  EXPECT_EQ(client.badge(), 0);

  auto calls = client.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].operation, "registerForRemoteNotificationTypes");
  EXPECT_EQ(calls[0].arguments[0], Value(7));
  EXPECT_EQ(calls[1].arguments[0]["aps"]["alert"], Value("hi"));
  EXPECT_EQ(calls[2].operation, "setBadge");
  EXPECT_EQ(calls[3].operation, "resetBadge");
  EXPECT_EQ(client.registrationID(), "");
}

TEST_F(PushClientTest, TagsAndAliasAreKeptAndTheCallbackComesOnTheMainRunLoop) {
  int calls = 0;
  int code = -1;
  std::optional<std::set<std::string>> reportedTags;
  client.setTags(std::set<std::string>{"b", "a"}, std::nullopt,
                 [&](int resCode, const std::optional<std::set<std::string>>& tags, const std::optional<std::string>&) {
                   ++calls;
                   code = resCode;
                   reportedTags = tags;
                 });
  EXPECT_EQ(calls, 0);
  RunLoop::main().runPending();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(code, PushClient::kResultSuccess);
  EXPECT_EQ(reportedTags, (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(client.tags(), (std::set<std::string>{"a", "b"}));

  client.setAlias("me");
  client.setTags(std::nullopt, std::nullopt);  // absent: both stay
  EXPECT_EQ(client.alias(), "me");
  EXPECT_EQ(client.tags().size(), 2u);
  client.setTags(std::set<std::string>{}, std::string());  // empty: both cleared
  EXPECT_TRUE(client.tags().empty());
  EXPECT_EQ(client.alias(), "");

  auto setTags = client.calls("setTags");
  ASSERT_EQ(setTags.size(), 3u);
  EXPECT_EQ(setTags[0].arguments[0], Value(platform::Array{"a", "b"}));
  EXPECT_TRUE(setTags[0].arguments[1].isNull());
  EXPECT_TRUE(setTags[1].arguments[0].isNull());
}

TEST_F(PushClientTest, InboxDeliversDroppedFilesInNameOrderThenRemovesThem) {
  collectNotifications();
  client.inbox().start();
  drop("2.json", R"({"n": 2})");
  drop("1.json", R"({"n": 1, "aps": {"badge": 1}})");
  drop(".3.json", R"({"n": 3})");  // still being written
  drop("notes.txt", "not a notification");

  EXPECT_EQ(client.inbox().poll(), 2);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].at("n"), Value(1));
  EXPECT_EQ(received[1].at("n"), Value(2));
  EXPECT_FALSE(platform::Files::exists(PushInbox::folderPath() + "/1.json"));
  EXPECT_FALSE(platform::Files::exists(PushInbox::folderPath() + "/2.json"));
  EXPECT_TRUE(platform::Files::exists(PushInbox::folderPath() + "/.3.json"));
  EXPECT_EQ(client.inbox().poll(), 0);  // nothing is delivered twice
}

TEST_F(PushClientTest, BrokenFileIsLoggedAndRemoved) {
  collectNotifications();
  client.inbox().start();
  drop("a.json", "{broken");
  drop("b.json", "[1, 2]");
  drop("c.json", R"({"ok": true})");
  testsupport::LogCapture log;
  EXPECT_EQ(client.inbox().poll(), 1);
  EXPECT_TRUE(log.contains("Push inbox: a.json does not hold a JSON object; removed"));
  EXPECT_TRUE(log.contains("Push inbox: b.json does not hold a JSON object; removed"));
  EXPECT_FALSE(platform::Files::exists(PushInbox::folderPath() + "/a.json"));
  EXPECT_FALSE(platform::Files::exists(PushInbox::folderPath() + "/b.json"));
  ASSERT_EQ(received.size(), 1u);
}

TEST_F(PushClientTest, FilesWaitUntilAHandlerIsSet) {
  client.inbox().start();
  drop("a.json", R"({"n": 1})");
  EXPECT_EQ(client.inbox().poll(), 0);
  EXPECT_TRUE(platform::Files::exists(PushInbox::folderPath() + "/a.json"));
  collectNotifications();
  EXPECT_EQ(client.inbox().poll(), 1);
}

TEST_F(PushClientTest, SetupStartsPollingOnTheMainRunLoop) {
  platform::Clock::useManual(1'800'000'000);
  collectNotifications();
  client.setupWithOption({}, "key", "AppStore", true);
  EXPECT_TRUE(client.inbox().isStarted());
  drop("a.json", R"({"n": 1})");
  RunLoop::main().runPending();
  EXPECT_TRUE(received.empty());  // not due yet
  platform::Clock::advance(PushInbox::kPollInterval);
  RunLoop::main().runPending();
  ASSERT_EQ(received.size(), 1u);

  client.inbox().stop();
  drop("b.json", R"({"n": 2})");
  platform::Clock::advance(PushInbox::kPollInterval);
  RunLoop::main().runPending();
  EXPECT_EQ(received.size(), 1u);
}

}  // namespace
