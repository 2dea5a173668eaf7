/*
 * Checks Preferences, a key-value store kept as a JSON file, inside a temporary device root that
 * the fixture creates for each test. It covers where standard and suite files live, defaults for
 * absent keys, values surviving into a fresh instance, and several objects, threads and processes
 * sharing one file. It also covers files that cannot be parsed, writes that fail, and files that
 * fail to open for a while. forgetInstances drops the shared instances so the next call to
 * standard() or suite() reads the file as a new launch would.
 */
#include "foundation/Preferences.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "foundation/Files.h"
#include "testsupport/FailingOpen.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDeviceRoot.h"

using platform::Date;
using platform::Dictionary;
using platform::Files;
using platform::Preferences;
using platform::Value;

namespace {

const char kBundleId[] = "com.zandorveth.Brookmesh";

// Names of the entries directly inside folder, as a set so comparisons ignore order. Used to check
// which files a write leaves beside the preferences file.
std::set<std::string> filesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

class PreferencesTest : public ::testing::Test {
 protected:
  // Built before each test body runs, so standard() and suite() resolve their paths under
  // root_.path().
  testsupport::TempDeviceRoot root_{kBundleId};
};

}  // namespace

TEST_F(PreferencesTest, SuitesLiveWhereTheDeviceLayoutSays) {
  EXPECT_EQ(Preferences::standard()->filePath(),
            root_.path() + "/containers/com.zandorveth.Brookmesh/Library/Preferences/com.zandorveth.Brookmesh.json");
  EXPECT_EQ(Preferences::suite("group.brookmeshDefaults")->filePath(),
            root_.path() + "/groups/group.brookmeshDefaults/Library/Preferences/group.brookmeshDefaults.json");
  // An empty suite name yields no object.
  EXPECT_EQ(Preferences::suite(""), nullptr);
  // Instances are shared per name: repeated calls return the same pointer.
  EXPECT_EQ(Preferences::standard(), Preferences::standard());
  EXPECT_EQ(Preferences::suite("g"), Preferences::suite("g"));
  EXPECT_NE(Preferences::suite("g"), Preferences::standard());
}

TEST_F(PreferencesTest, AbsentKeysReadAsDefaults) {
  auto prefs = Preferences::standard();
  EXPECT_TRUE(prefs->object("nXQUserId").isNull());
  EXPECT_FALSE(prefs->has("nXQUserId"));
  EXPECT_EQ(prefs->string("nXQUserId"), "");
  EXPECT_EQ(prefs->doubleValue("nXQScore"), 0);
  EXPECT_FALSE(prefs->boolValue("flag"));
  EXPECT_FALSE(Files::exists(prefs->filePath()));  // reading creates nothing
  // With nothing changed, synchronize still succeeds.
  EXPECT_TRUE(prefs->synchronize());
}

TEST_F(PreferencesTest, WrittenValuesReadBackInAFreshInstance) {
  // Holds an integer and a date, so nested value types have to survive the round trip through the
  // file.
  Dictionary lastCheck{{"wIBytes", Value(1234)}, {"timestamp", Value(Date(1781424000.5))}};
  {
    auto prefs = Preferences::standard();
    prefs->set("nXQUserId", "u1");
    prefs->set("nXQScore", 72.5f);
    prefs->set("LAST_CHECK_INFO", lastCheck);
    prefs->set("gone", true);
    prefs->remove("gone");
    EXPECT_TRUE(prefs->synchronize());
  }
  // Without this, standard() would return the cached instance and the test would only read memory.
  Preferences::forgetInstances();
  auto fresh = Preferences::standard();
  EXPECT_EQ(fresh->string("nXQUserId"), "u1");
  // A float stays a float after reloading and is not widened to another number type.
  EXPECT_EQ(fresh->object("nXQScore").type(), Value::Type::Float);
  EXPECT_EQ(fresh->object("nXQScore").floatValue(), 72.5f);
  EXPECT_EQ(fresh->object("LAST_CHECK_INFO"), Value(lastCheck));
  EXPECT_TRUE(fresh->object("LAST_CHECK_INFO")["timestamp"].isDate());
  EXPECT_FALSE(fresh->has("gone"));
  // A write leaves only the file and its lock file: no temporary copies.
  EXPECT_EQ(filesIn(std::filesystem::path(fresh->filePath()).parent_path()),
            (std::set<std::string>{"com.zandorveth.Brookmesh.json", "com.zandorveth.Brookmesh.json.lock"}));
}

TEST_F(PreferencesTest, TwoObjectsOnOneFileSeeEachOthersWrites) {
  auto path = Preferences::suite("group.brookmeshDefaults")->filePath();
  // Two separate objects on one path, not the shared instance, so each must see the other's writes
  // through the file.
  Preferences app(path);
  Preferences widget(path);
  app.set("nXQScore", 10.0f);
  EXPECT_EQ(widget.object("nXQScore").floatValue(), 10.0f);
  widget.set("other", "w");
  // For "other" to survive, this write has to begin from the file as widget left it, not from
  // app's own earlier view.
  app.set("nXQScore", 0.0f);  // must not drop "other"
  EXPECT_EQ(widget.string("other"), "w");
  EXPECT_EQ(widget.object("nXQScore").floatValue(), 0.0f);
  EXPECT_TRUE(widget.has("nXQScore"));
  widget.remove("nXQScore");
  EXPECT_FALSE(app.has("nXQScore"));
  EXPECT_EQ(app.string("other"), "w");
}

// Another process writing the same file while this one does: every key of
// both survives, because each read-modify-write holds the file lock.
TEST_F(PreferencesTest, WriterInAnotherProcessLosesNoKeys) {
  auto prefs = Preferences::suite("group.brookmeshDefaults");
  prefs->set("before", 1);
  const int kKeys = 40;
  // The child writes its own keys through a separate object on the same file while the parent
  // writes its keys.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Preferences other(prefs->filePath());
    for (int i = 0; i < kKeys; i++) other.set("child" + std::to_string(i), i);
    // _exit runs no destructors or exit handlers in the child. The exit status reports whether its
    // synchronize succeeded.
    _exit(other.synchronize() ? 0 : 1);
  }
  for (int i = 0; i < kKeys; i++) prefs->set("parent" + std::to_string(i), i);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  for (int i = 0; i < kKeys; i++) {
    EXPECT_EQ(prefs->object("child" + std::to_string(i)), Value(i)) << i;
    EXPECT_EQ(prefs->object("parent" + std::to_string(i)), Value(i)) << i;
  }
  EXPECT_EQ(prefs->object("before"), Value(1));
  // Two files: the JSON file and its lock file.
  EXPECT_EQ(filesIn(std::filesystem::path(prefs->filePath()).parent_path()).size(), 2u);  // no temp files
}

TEST_F(PreferencesTest, ConcurrentWritersInOneProcess) {
  auto prefs = Preferences::standard();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    // Each thread copies the shared pointer and writes 25 keys of its own.
    threads.emplace_back([prefs, t] {
      for (int i = 0; i < 25; i++) {
        std::string key = "t" + std::to_string(t) + "-" + std::to_string(i);
        prefs->set(key, i);
        EXPECT_EQ(prefs->object(key), Value(i));
      }
    });
  }
  for (auto& t : threads) t.join();
  // A separate object reads the file, so all 100 keys have to be on disk and not just in memory.
  Preferences fresh(prefs->filePath());
  for (int t = 0; t < 4; t++) {
    for (int i = 0; i < 25; i++) EXPECT_TRUE(fresh.has("t" + std::to_string(t) + "-" + std::to_string(i)));
  }
}

TEST_F(PreferencesTest, UnreadableFileIsKeptAsideLoggedOnceAndReadsAsEmpty) {
  auto prefs = Preferences::standard();
  const std::string path = prefs->filePath();
  const std::string folder = std::filesystem::path(path).parent_path();
  struct Case {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"garbage", [&] { ASSERT_TRUE(Files::writeAtomically(path, "not json {")); }},
      {"not an object", [&] { ASSERT_TRUE(Files::writeAtomically(path, "[1, 2]")); }},
      {"a bad value", [&] { ASSERT_TRUE(Files::writeAtomically(path, "{\"a\": {\"$bytes\": \"!!\"}}")); }},
      {"truncated", [&] { ASSERT_TRUE(Files::writeAtomically(path, "{\"a\": \"v")); }},
      {"empty", [&] { ASSERT_TRUE(Files::writeAtomically(path, "")); }},
      {"a folder", [&] { std::filesystem::create_directories(path + "/inside"); }},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
      {"over the size limit",
       [&] { ASSERT_TRUE(Files::writeAtomically(path, "{\"a\": \"" + std::string(Files::kLocalFileLimit, 'x') + "\"}")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty folder, so a copy kept by an earlier case is not counted.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    c.make();
    // Capture starts after the bad file is made, so only messages from reading it are counted.
    testsupport::LogCapture log;
    EXPECT_FALSE(prefs->has("a"));
    EXPECT_TRUE(prefs->object("a").isNull());
    EXPECT_EQ(log.count("is unreadable"), 1);
    EXPECT_TRUE(prefs->hasUnreadableCopy());
    prefs->set("fresh", "v");  // a sound file in its place
    // Writing over the unreadable file does not log it a second time.
    EXPECT_EQ(log.count("is unreadable"), 1);
    EXPECT_EQ(Preferences(path).string("fresh"), "v");
    // The unreadable one is kept beside it, as it was.
    int kept = 0;
    // Exactly one copy whose name contains ".json.unreadable-" sits beside the new file.
    for (const auto& name : filesIn(folder)) kept += name.find(".json.unreadable-") != std::string::npos;
    EXPECT_EQ(kept, 1);
  }
  std::filesystem::remove_all(folder);
  // With the folder gone, no unreadable copy is reported.
  EXPECT_FALSE(prefs->hasUnreadableCopy());
}

TEST_F(PreferencesTest, SeveralKeysInOneWrite) {
  auto prefs = Preferences::standard();
  prefs->set("old", 1);
  // Setting a dictionary adds its keys to the stored ones; "old" is kept.
  prefs->set(Dictionary{{"a", Value(1)}, {"b", Value("two")}});
  Preferences fresh(prefs->filePath());
  EXPECT_EQ(fresh.object("a"), Value(1));
  EXPECT_EQ(fresh.string("b"), "two");
  EXPECT_EQ(fresh.object("old"), Value(1));
}

TEST_F(PreferencesTest, FailedWriteIsKeptInMemoryAndReported) {
  // A plain file where the folder should be: nothing can be written there.
  std::string blocker = root_.path() + "/blocker";
  ASSERT_TRUE(Files::writeAtomically(blocker, "x"));
  // The path runs through the plain file, so its folder can never be created.
  Preferences prefs(blocker + "/Library/prefs.json");
  testsupport::LogCapture log;
  prefs.set("k", "v");
  // The value is still read back from memory after the write fails.
  EXPECT_EQ(prefs.string("k"), "v");
  // synchronize returns false for the write that did not reach the file.
  EXPECT_FALSE(prefs.synchronize());
  EXPECT_TRUE(log.contains("cannot be"));
}

// A file that fails to open for a reason that may pass is not an empty
// file: nothing is written over it, and it is read once it opens again.
TEST_F(PreferencesTest, FileThatFailsToOpenIsRetriedAndNeverOverwritten) {
  const std::string path = Preferences::standard()->filePath();
  const Dictionary stored{{"nXQDeviceId", Value("D1")}, {"cleanOldData18", Value(true)}};
  struct Case {
    const char* what;
    int error;
    int failingOpens;  // negative: until the fault is lifted
    bool readable;     // while the fault lasts
  } cases[] = {
      {"one EIO", EIO, 1, true},
      {"one ENOMEM", ENOMEM, 1, true},
      {"EIO until lifted", EIO, -1, false},
      {"EAGAIN until lifted", EAGAIN, -1, false},
      {"out of descriptors until lifted", EMFILE, -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Preferences::forgetInstances();
    // Each case writes the stored keys to a new file, then drops the instances so the test starts
    // with nothing read.
    std::filesystem::remove(path);
    Preferences::standard()->set(stored);
    Preferences::forgetInstances();  // a new launch: nothing read yet
    auto prefs = Preferences::standard();
    testsupport::LogCapture log;
    {
      // Opens of path fail with c.error, either a set number of times or, when negative, until
      // fault goes out of scope.
      testsupport::FailingOpen fault(path, c.error, c.failingOpens);
      // A single failing open is passed by a retry. A lasting fault leaves the file unread.
      EXPECT_EQ(prefs->isReadable(), c.readable);
      EXPECT_EQ(prefs->string("nXQDeviceId"), c.readable ? "D1" : "");
      prefs->set("nLastCheckTimestamp", 5.0);
      EXPECT_EQ(prefs->object("nLastCheckTimestamp"), Value(5.0)) << "this process sees its change";
      // While the file is unread, synchronize fails and writes nothing, so the stored keys are not
      // replaced by this process's change alone.
      EXPECT_EQ(prefs->synchronize(), c.readable);
      EXPECT_GT(fault.failures(), 0);
      // Only a failure that lasts is logged, and only once.
      EXPECT_EQ(log.count("cannot be read"), c.readable ? 0 : 1);
    }
    // Once the fault is lifted the file is read, and the pending change is merged with the stored
    // keys.
    EXPECT_TRUE(prefs->isReadable());
    EXPECT_EQ(prefs->string("nXQDeviceId"), "D1");
    EXPECT_TRUE(prefs->synchronize());
    Preferences fresh(path);
    EXPECT_EQ(fresh.string("nXQDeviceId"), "D1");
    EXPECT_TRUE(fresh.boolValue("cleanOldData18"));
    EXPECT_EQ(fresh.object("nLastCheckTimestamp"), Value(5.0)) << "the change waited for the read";
    EXPECT_FALSE(prefs->hasUnreadableCopy()) << "nothing was wrong with the file";
  }
}

// Once read, the values stand in for a file that then fails to open.
TEST_F(PreferencesTest, ValuesLastReadStandInWhileTheFileFailsToOpen) {
  auto prefs = Preferences::standard();
  prefs->set("k", "v1");
  Preferences other(prefs->filePath());
  other.set("k2", "w");  // a change the first object has not read yet
  {
    testsupport::FailingOpen fault(prefs->filePath(), EIO, -1);
    // The value read before the fault is still returned.
    EXPECT_EQ(prefs->string("k"), "v1");
    // k2 was written by the other object after the last read, and the file cannot be read again
    // while the fault lasts.
    EXPECT_FALSE(prefs->has("k2"));
    EXPECT_FALSE(prefs->isReadable());
  }
  // With the fault lifted, the file is read again and k2 appears.
  EXPECT_EQ(prefs->string("k2"), "w");
}
