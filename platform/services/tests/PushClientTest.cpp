/*
 * Exercises the shared push client: what it records, how it keeps tags and alias, and how its
 * inbox turns files in the push folder into notifications. Each test holds a temporary device
 * root, and the fixture resets the shared client before and after. Most tests use a manual clock,
 * so a file settles only when the test advances time. Waits on the main run loop go through
 * runUntil with a predicate. Log captures check the exact lines the inbox writes for rejections,
 * clean-ups and a vanished folder.
 */
#include "services/PushClient.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <vector>

#include "foundation/Clock.h"
#include "foundation/Files.h"
#include "foundation/RunLoop.h"
#include "foundation/Log.h"
#include "testsupport/DeepJson.h"
#include "testsupport/LogCapture.h"
#include "testsupport/PeakMemory.h"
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
  // The clock goes back to real time and the main run loop is drained, so blocks queued by one
  // test do not run in the next.
  void TearDown() override {
    client.resetForTesting();
    platform::Clock::useReal();
    RunLoop::main().runPending();
  }

  void drop(const std::string& name, const std::string& contents) {
    std::filesystem::create_directories(PushInbox::folderPath());
    // writeAtomically makes the file appear by a rename, which the inbox takes as complete at
    // once.
    ASSERT_TRUE(platform::Files::writeAtomically(PushInbox::folderPath() + "/" + name, contents));
  }
  void collectNotifications() {
    client.setRemoteNotificationHandler([this](const Dictionary& n) { received.push_back(n); });
  }

  testsupport::TempDeviceRoot root;
  testsupport::LogCapture log_;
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
  // Four calls: the two badge() reads are not recorded.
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
  // The tags are given as "b", "a", but std::set keeps them sorted, so the callback and the
  // recorded array both read a, b.
  client.setTags(std::set<std::string>{"b", "a"}, std::nullopt,
                 [&](int resCode, const std::optional<std::set<std::string>>& tags, const std::optional<std::string>&) {
                   ++calls;
                   code = resCode;
                   reportedTags = tags;
                 });
  // The callback is queued, not called; it runs only when the main run loop does.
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
  // Absent arguments are recorded as null values.
  EXPECT_TRUE(setTags[0].arguments[1].isNull());
  EXPECT_TRUE(setTags[1].arguments[0].isNull());
}

TEST_F(PushClientTest, InboxDeliversCompleteFilesInNameOrderThenRemovesThem) {
  collectNotifications();
  // These files are renamed in before start, so the watcher never sees their renames and they must
  // settle first.
  drop("2.json", R"({"n": 2})");
  drop("1.json", R"({"n": 1, "aps": {"badge": 1}})");
  drop(".3.json", R"({"n": 3})");  // still being written
  drop("notes.txt", "not a notification");
  platform::Clock::useManual(1'800'000'000);
  client.inbox().start();

  // Files found at start may still be written: they wait until they settle.
  EXPECT_EQ(client.inbox().deliverCompleteFiles(), 0);
  // The first look noted each file's state at the manual time. Two seconds later they have stayed
  // unchanged long enough. The dot-file and the non-json file stay where they are.
  platform::Clock::advance(PushInbox::kSettleSeconds);
  EXPECT_EQ(client.inbox().deliverCompleteFiles(), 2);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].at("n"), Value(1));
  EXPECT_EQ(received[1].at("n"), Value(2));
  EXPECT_FALSE(platform::Files::exists(PushInbox::folderPath() + "/1.json"));
  EXPECT_FALSE(platform::Files::exists(PushInbox::folderPath() + "/2.json"));
  EXPECT_TRUE(platform::Files::exists(PushInbox::folderPath() + "/.3.json"));
  EXPECT_TRUE(platform::Files::exists(PushInbox::folderPath() + "/notes.txt"));
  EXPECT_EQ(client.inbox().deliverCompleteFiles(), 0);  // nothing is delivered twice
}

TEST_F(PushClientTest, AFileRenamedInIsDeliveredAtOnce) {
  platform::Clock::useManual(1'800'000'000);  // no time passes
  collectNotifications();
  client.inbox().start();
  drop("a.json", R"({"n": 1})");
  // With the clock stopped no file can settle, so this delivery comes from the rename alone.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return received.size() == 1; }, 20));
  EXPECT_EQ(received[0].at("n"), Value(1));
  EXPECT_FALSE(platform::Files::exists(PushInbox::folderPath() + "/a.json"));
}

TEST_F(PushClientTest, AFileWrittenInTwoHalvesIsDeliveredWholeOnceItSettles) {
  platform::Clock::useManual(1'800'000'000);
  collectNotifications();
  client.inbox().start();
  const std::string path = PushInbox::folderPath() + "/half.json";
  auto append = [&](const std::string& text) {
    FILE* file = fopen(path.c_str(), "a");
    ASSERT_NE(file, nullptr);
    fputs(text.c_str(), file);
    fclose(file);
  };
  testsupport::LogCapture log;

  // This file is written in place without a rename, so only settling can make it complete.
  append(R"({"n": )");
  EXPECT_EQ(client.inbox().deliverCompleteFiles(), 0);
  platform::Clock::advance(PushInbox::kSettleSeconds - 0.5);
  append("7}");  // the writer goes on before the first half settles
  EXPECT_EQ(client.inbox().deliverCompleteFiles(), 0);
  // At 3 seconds the second state is only 1.5 seconds old, because the append at 1.5 seconds
  // restarted its clock.
  platform::Clock::advance(PushInbox::kSettleSeconds - 0.5);
  EXPECT_EQ(client.inbox().deliverCompleteFiles(), 0);  // the second half has not settled yet
  EXPECT_TRUE(platform::Files::exists(path));

  // At 3.5 seconds the file has been unchanged for 2 seconds. The inbox's settle timer then
  // delivers it without another deliverCompleteFiles call.
  platform::Clock::advance(0.5);  // the inbox's own check finds it settled
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return received.size() == 1; }, 20));
  EXPECT_EQ(received[0].at("n"), Value(7));
  // The first half alone was never read and rejected as broken.
  EXPECT_FALSE(log.contains("rejected"));
}

// One refused entry: its name, how to make it at a path, and the exact log line expected.
struct RefusedCase {
  std::string name;
  std::function<void(const std::string& path)> make;
  std::string line;
};

TEST_F(PushClientTest, FilesThatNeverParseOrAreNoSmallRegularFilesMoveToRejected) {
  platform::Clock::useManual(1'800'000'000);
  // The FIFO and the link to /dev/zero are refused by their kind before any read. A read would
  // block on the FIFO and never end on /dev/zero.
  const std::vector<RefusedCase> cases = {
      {"broken.json", [](const std::string& p) { ASSERT_TRUE(platform::Files::writeAtomically(p, "{broken")); },
       "Push inbox: broken.json: does not hold a JSON object; moved to push/rejected"},
      {"array.json", [](const std::string& p) { ASSERT_TRUE(platform::Files::writeAtomically(p, "[1, 2]")); },
       "Push inbox: array.json: does not hold a JSON object; moved to push/rejected"},
      {"deep.json",
       [](const std::string& p) {
         // 500000 levels is far beyond the 512 that the expected line names.
         ASSERT_TRUE(platform::Files::writeAtomically(p, testsupport::nestedArraysJson(500000, "1")));
       },
       "Push inbox: deep.json: nested more than 512 levels deep; moved to push/rejected"},
      {"big.json",
       [](const std::string& p) {
         // The wrapper adds 11 bytes around kMaxFileBytes of padding, so the file is 1048587
         // bytes, just over the limit.
         ASSERT_TRUE(
             platform::Files::writeAtomically(p, "{\"pad\": \"" + std::string(PushInbox::kMaxFileBytes, 'x') + "\"}"));
       },
       "Push inbox: big.json: larger than 1048576 bytes; moved to push/rejected"},
      {"fifo.json", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       "Push inbox: fifo.json: not a regular file; moved to push/rejected"},
      {"link.json", [](const std::string& p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); },
       "Push inbox: link.json: not a regular file; moved to push/rejected"},
  };
  collectNotifications();
  client.inbox().start();
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::LogCapture log;
    c.make(PushInbox::folderPath() + "/" + c.name);
    // Not every case is renamed in: the settling time passes too.
    platform::Clock::advance(PushInbox::kSettleSeconds);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return log.contains(c.line); }, 20));
    // Exactly one captured line names the entry.
    EXPECT_EQ(log.count(c.name), 1);
    std::error_code ec;
    // symlink_status looks at the entry itself, so the moved link is found even though its target
    // lies elsewhere.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(PushInbox::folderPath() + "/" + c.name, ec)));
    EXPECT_TRUE(std::filesystem::exists(
        std::filesystem::symlink_status(PushInbox::rejectedFolderPath() + "/" + c.name, ec)));
  }
  EXPECT_TRUE(received.empty());

  // A name rejected again keeps the earlier file.
  drop("broken.json", "{still broken");
  ASSERT_TRUE(RunLoop::main().runUntil(
      [&] { return platform::Files::exists(PushInbox::rejectedFolderPath() + "/broken.json.1"); }, 20));
  EXPECT_EQ(platform::Files::readText(PushInbox::rejectedFolderPath() + "/broken.json"), "{broken");
}

// A file as large as the inbox takes, nested 500 deep, is delivered and
// recorded with little memory: its description is made only as far as the
// log line and the kept call hold it.
TEST_F(PushClientTest, ALargeDeepFileIsDeliveredAndRecordedInShort) {
  // The handler records each notification through the client, so the recorder's shortening is
  // tested on the delivered object.
  client.setRemoteNotificationHandler([this](const Dictionary& n) {
    client.handleRemoteNotification(n);
    received.push_back(n);
  });
  client.inbox().start();
  const std::string text = testsupport::deepThenWideJson(500, PushInbox::kMaxFileBytes - 16, "aps");
  testsupport::LogCapture log;
  // Peak memory is measured from here, after the text was built, so only reading, delivering and
  // recording count against the 32 MiB.
  ASSERT_TRUE(testsupport::PeakMemory::reset());
  const long long resident = testsupport::PeakMemory::residentBytes();
  drop("deep.json", text);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return received.size() == 1; }, 20));
  EXPECT_LT(testsupport::PeakMemory::peakBytes() - resident, 32LL << 20);

  // The kept argument is text, not the object: at most kArgumentLimit bytes, starting with the
  // outer keys and carrying the size marker.
  const Value kept = client.calls("handleRemoteNotification").at(0).arguments.at(0);
  ASSERT_TRUE(kept.isText());
  EXPECT_LE(kept.text().size(), platform::CallRecorder::kArgumentLimit);
  EXPECT_EQ(kept.text().rfind("{ aps = { k = { k = ", 0), 0u) << kept.text().substr(0, 100);
  EXPECT_NE(kept.text().find(" ... [more than 65536 bytes in all]"), std::string::npos);
  for (const std::string& line : log.lines()) EXPECT_LE(line.size(), platform::Log::kLineLimit);
  EXPECT_EQ(log.count("PushClient handleRemoteNotification: { aps = { k = "), 1);
}

// After many refusals push/rejected holds only the newest entries, within
// both its count and its bytes.
TEST_F(PushClientTest, RejectedFolderKeepsOnlyTheNewest) {
  collectNotifications();
  client.inbox().start();
  auto rejectedNames = [] {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(PushInbox::rejectedFolderPath())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  };
  // Names are zero-padded to three digits, so name order matches drop order. The wait ends when
  // the last file's rejection line appears.
  auto rejectMany = [&](const std::string& stem, int count, const std::string& contents) {
    for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "%s%03d.json", stem.c_str(), i);
      drop(name, contents);  // renamed in: looked at at once
    }
    char last[32];
    std::snprintf(last, sizeof last, "%s%03d.json: ", stem.c_str(), count - 1);
    return RunLoop::main().runUntil([&] { return log_.contains(last); }, 60);
  };

  // Small ones: the count is the limit.
  ASSERT_TRUE(rejectMany("small", 130, "{broken"));
  std::set<std::string> names = rejectedNames();
  ASSERT_EQ(names.size(), PushInbox::kRejectedFilesLimit);
  // 130 small files of 7 bytes: the 30 oldest, small000 to small029, went one per clean-up, hence
  // 30 lines.
  EXPECT_EQ(*names.begin(), "small030.json");
  EXPECT_EQ(*names.rbegin(), "small129.json");
  EXPECT_EQ(log_.count("Push inbox: removed the 1 oldest entries (7 bytes) of push/rejected, which keeps the newest "
                      "100 of at most 33554432 bytes in all"),
            30);

  // Large ones: the bytes are the limit, and every older entry goes first.
  const std::string large(PushInbox::kMaxFileBytes + 100, ' ');
  ASSERT_TRUE(rejectMany("large", 40, large));
  names = rejectedNames();
  const size_t fit = PushInbox::kRejectedBytesLimit / large.size();
  // 33554432 / 1048676 gives 31, so large009 to large039 stay. With 31 entries in all, no small
  // file is left.
  ASSERT_EQ(names.size(), fit);
  char oldestKept[32];
  std::snprintf(oldestKept, sizeof oldestKept, "large%03zu.json", 40 - fit);
  EXPECT_EQ(*names.begin(), oldestKept);
  uint64_t bytes = 0;
  for (const auto& name : names) bytes += std::filesystem::file_size(PushInbox::rejectedFolderPath() + "/" + name);
  EXPECT_LE(bytes, PushInbox::kRejectedBytesLimit);
}

// A removed push folder makes one line, and the folder made again later is
// watched without another.
TEST_F(PushClientTest, ARemovedFolderIsSaidOnceAndTheNewOneWatched) {
  collectNotifications();
  client.inbox().start();
  std::filesystem::remove_all(PushInbox::folderPath());
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return log_.contains("Push inbox: "); }, 20));
  // The second argument gives the new folder the attributes of the device root folder.
  std::filesystem::create_directory(PushInbox::folderPath(), root.path());
  drop("after.json", R"({"n": 1})");
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return received.size() == 1; }, 20));
  // There is one "gone" line even though the folder was removed and made again: folderGone_ stops
  // the new folder from logging another.
  EXPECT_EQ(log_.count("Push inbox: " + PushInbox::folderPath() + " is gone; waiting for a new folder"), 1);
  EXPECT_EQ(log_.count("Push inbox: "), 2) << "the line that it went, and the delivery";
}

TEST_F(PushClientTest, FilesWaitUntilAHandlerIsSet) {
  platform::Clock::useManual(1'800'000'000);
  client.inbox().start();
  drop("a.json", R"({"n": 1})");
  // With no handler, nothing is delivered and the file stays.
  EXPECT_EQ(client.inbox().deliverCompleteFiles(), 0);
  EXPECT_TRUE(platform::Files::exists(PushInbox::folderPath() + "/a.json"));
  collectNotifications();
  // Setting the handler alone brings the waiting file, with no deliverCompleteFiles call.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return received.size() == 1; }, 20));
}

TEST_F(PushClientTest, SetupStartsWatchingAndStopEndsIt) {
  collectNotifications();
  client.setupWithOption({}, "key", "AppStore", true);
  EXPECT_TRUE(client.inbox().isStarted());
  drop("a.json", R"({"n": 1})");
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return received.size() == 1; }, 20));

  client.inbox().stop();
  EXPECT_FALSE(client.inbox().isStarted());
  // After stop the file is neither delivered nor removed, even once the run loop is drained.
  drop("b.json", R"({"n": 2})");
  RunLoop::main().runPending();
  EXPECT_EQ(received.size(), 1u);
  EXPECT_TRUE(platform::Files::exists(PushInbox::folderPath() + "/b.json"));
}

}  // namespace
