// What a power cut keeps of a rewritten file: a durable write syncs the new
// file before its rename and the folder after it, and every write of a
// preferences file is such a write.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "foundation/Container.h"
#include "foundation/Files.h"
#include "foundation/Preferences.h"
#include "testsupport/SyncRecorder.h"
#include "testsupport/TempDeviceRoot.h"

using platform::Files;
using platform::Preferences;
using platform::Value;
using Lines = std::vector<std::string>;

namespace {

// The calls of one durable write of `file` (relative to the root).
Lines durableWriteOf(const std::string& file) {
  const std::string folder = std::filesystem::path(file).parent_path().string();
  const std::string temporary = folder + "/." + std::filesystem::path(file).filename().string() + ".tmp-*";
  return {"sync " + temporary, "rename " + temporary + " " + file, "sync " + folder};
}

std::string relative(const std::string& path, const std::string& root) { return path.substr(root.size() + 1); }

}  // namespace

class DurableWriteTest : public ::testing::Test {
 protected:
  testsupport::TempDeviceRoot root_;
};

TEST_F(DurableWriteTest, TheNewFileIsSyncedBeforeItsRenameAndTheFolderAfter) {
  const std::string folder = root_.path() + "/kept";
  std::filesystem::create_directories(folder);
  {
    testsupport::SyncRecorder recorder;
    ASSERT_TRUE(Files::writeAtomically(folder + "/a.json", "{}", true));
    EXPECT_EQ(recorder.lines(root_.path()), durableWriteOf("kept/a.json"));
  }
  testsupport::SyncRecorder recorder;
  ASSERT_TRUE(Files::writeAtomically(folder + "/a.json", "{\"b\":1}"));
  EXPECT_EQ(recorder.lines(root_.path()), (Lines{"rename kept/.a.json.tmp-* kept/a.json"})) << "not asked to";
  EXPECT_EQ(Files::readText(folder + "/a.json"), "{\"b\":1}");
}

// Folders made for a file are kept too: each one's parent is synced.
TEST_F(DurableWriteTest, FoldersMadeForAFileAreSyncedIntoTheirParents) {
  testsupport::SyncRecorder recorder;
  ASSERT_TRUE(Files::makeFoldersDurably(root_.path() + "/a/b"));
  EXPECT_EQ(recorder.lines(root_.path()), (Lines{"sync " + root_.path(), "sync a"}));
  ASSERT_TRUE(Files::makeFoldersDurably(root_.path() + "/a/b"));
  EXPECT_EQ(recorder.lines(root_.path()).size(), 2u) << "a folder that is there costs nothing";
  ASSERT_TRUE(Files::writeAtomically(root_.path() + "/file", "x"));
  EXPECT_FALSE(Files::makeFoldersDurably(root_.path() + "/file/c"));
}

// Each change of a key is one durable write of its suite's file, so it is
// kept once the call has returned; a key set to what it holds costs nothing.
TEST_F(DurableWriteTest, EveryChangeOfAPreferenceIsOneDurableWrite) {
  struct Case {
    const char* what;
    std::function<std::shared_ptr<Preferences>()> suite;
    std::function<void(Preferences&)> change;
  } cases[] = {
      {"a key of the standard suite", [] { return Preferences::standard(); },
       [](Preferences& p) { p.set("nXQDeviceId", "d-1"); }},
      {"several keys at once", [] { return Preferences::standard(); },
       [](Preferences& p) { p.set(platform::Dictionary{{"nXQUserId", "u"}, {"nXQUserToken", "t"}}); }},
      {"a removal", [] { return Preferences::standard(); }, [](Preferences& p) { p.remove("kept"); }},
      {"the app-group suite", [] { return Preferences::suite("group.brookmeshDefaults"); },
       [](Preferences& p) { p.set("nXQScore", 87.5); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto suite = c.suite();
    suite->set("kept", 1);  // the folders are made
    suite->set("same", 1);
    const std::string file = relative(suite->filePath(), root_.path());
    testsupport::SyncRecorder recorder;
    c.change(*suite);
    EXPECT_EQ(recorder.lines(root_.path()), durableWriteOf(file));
    suite->set("same", 1);
    EXPECT_TRUE(suite->synchronize());
    EXPECT_EQ(recorder.lines(root_.path()).size(), 3u) << "nothing changed: no write, no sync";
  }
}

// A file that another process put in place without a sync is synced by
// synchronize(), once.
TEST_F(DurableWriteTest, SynchronizeSyncsAFileWrittenElsewhere) {
  auto prefs = Preferences::standard();
  prefs->set("a", 1);
  ASSERT_TRUE(Files::writeAtomically(prefs->filePath(), R"({"a":2})"));
  const std::string file = relative(prefs->filePath(), root_.path());
  testsupport::SyncRecorder recorder;
  EXPECT_TRUE(prefs->synchronize());
  EXPECT_TRUE(prefs->synchronize());
  EXPECT_EQ(recorder.lines(root_.path()),
            (Lines{"sync " + file, "sync " + std::filesystem::path(file).parent_path().string()}));
  EXPECT_EQ(prefs->object("a"), Value(2));
}
