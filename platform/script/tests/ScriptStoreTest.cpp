// The script storage's file: what reads back after a power cut, what an
// earlier release's folder becomes, and the group commit.
#include "script/ScriptStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "foundation/Files.h"
#include "testsupport/LogCapture.h"
#include "testsupport/SyncRecorder.h"
#include "testsupport/TempDeviceRoot.h"

using platform::Files;
using platform::ScriptStore;
namespace fs = std::filesystem;

namespace {

std::string name(const std::string& key) { return ScriptStore::nameOf(key); }

// The value of `key` in the store of `folder`, "(absent)" when there is
// none, "(failed)" when it cannot be read.
std::string readBack(const std::string& folder, const std::string& key) {
  ScriptStore store(folder);
  bool failed = false;
  std::optional<std::string> value = store.read(name(key), &failed);
  if (failed) return "(failed)";
  return value.value_or("(absent)");
}

uint32_t bigEndian(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; i++) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

}  // namespace

class ScriptStoreTest : public ::testing::Test {
 protected:
  // The folder as the disk holds it when the power goes while the store is
  // open: its file and log copied elsewhere, then `damage` done to the log.
  std::string cutCopy(const std::function<void(std::string& log, size_t frameBytes)>& damage) {
    const std::string copy = root_.path() + "/after-the-cut";
    fs::create_directories(copy);
    fs::copy_file(folder_ + "/values.sqlite", copy + "/values.sqlite");
    std::string log = Files::readText(folder_ + "/values.sqlite-wal").value();
    const size_t frameBytes = 24 + bigEndian(log, 8);  // frame header, then a page
    damage(log, frameBytes);
    EXPECT_TRUE(Files::writeAtomically(copy + "/values.sqlite-wal", log));
    return copy;
  }

  testsupport::TempDeviceRoot root_;
  const std::string folder_ = root_.path() + "/ScriptStorage";
};

// Three commits: "a" = "1", "a" = "2", then "b" for the first time. A log
// cut short or damaged loses the commits from the damage on, never more,
// and never hands on other bytes than a stored value.
TEST_F(ScriptStoreTest, APowerCutLeavesStoredValuesOrEarlierOnes) {
  ScriptStore store(folder_);
  ASSERT_TRUE(store.write(name("a"), "1"));
  ASSERT_TRUE(store.write(name("a"), "2"));
  ASSERT_TRUE(store.write(name("b"), std::string("first\0write", 11)));
  struct Case {
    const char* what;
    std::function<void(std::string&, size_t)> damage;
    const char* a;
    const char* b;
  } cases[] = {
      {"the whole log", [](std::string&, size_t) {}, "2", nullptr},
      {"the last frame cut in its middle",
       [](std::string& log, size_t frame) { log.resize(log.size() - frame / 2); }, "2", "(absent)"},
      {"the last frame missing", [](std::string& log, size_t frame) { log.resize(log.size() - frame); }, "2",
       "(absent)"},
      {"a byte of the second frame from the end that does not match its checksum",
       [](std::string& log, size_t frame) { log[log.size() - frame - frame / 2] ^= 0x40; }, "1", "(absent)"},
      {"an empty log", [](std::string& log, size_t) { log.clear(); }, "(absent)", "(absent)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string copy = cutCopy(c.damage);
    EXPECT_EQ(readBack(copy, "a"), c.a);
    EXPECT_EQ(readBack(copy, "b"), c.b ? c.b : std::string("first\0write", 11));
    fs::remove_all(copy);
  }
}

// What an earlier release left, or a file that is no store, never reads as
// a value that was not stored.
TEST_F(ScriptStoreTest, DamagedOrEmptyFilesAreNeverValues) {
  struct Case {
    const char* what;
    std::function<void()> leave;
    const char* value;  // of the key "k"
    const char* line;   // logged when the store opens
  } cases[] = {
      {"an empty store file", [&] { ASSERT_TRUE(Files::writeAtomically(folder_ + "/values.sqlite", "")); },
       "(absent)", nullptr},
      {"a store file of other bytes",
       [&] { ASSERT_TRUE(Files::writeAtomically(folder_ + "/values.sqlite", std::string(8192, 'x'))); }, "(absent)",
       "values.sqlite is damaged (file is not a database); kept as "},
      {"an earlier release's value file", [&] { ASSERT_TRUE(Files::writeAtomically(folder_ + "/" + name("k"), "v")); },
       "v", "took 1 values of an earlier release into values.sqlite, dropped 0 empty or unfinished files"},
      {"an earlier release's empty value file, which a cut write may have left",
       [&] { ASSERT_TRUE(Files::writeAtomically(folder_ + "/" + name("k"), "")); }, "(absent)",
       "took 0 values of an earlier release into values.sqlite, dropped 1 empty or unfinished files"},
      {"an earlier release's unfinished temporary file",
       [&] { ASSERT_TRUE(Files::writeAtomically(folder_ + "/." + name("k") + ".tmp-AbC123", "v")); }, "(absent)",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    c.leave();
    testsupport::LogCapture log;
    EXPECT_EQ(readBack(folder_, "k"), c.value);
    if (c.line) {
      EXPECT_EQ(log.count(c.line), 1);
    }
    ScriptStore store(folder_);
    ASSERT_TRUE(store.write(name("k"), "new"));
    bool failed = true;
    EXPECT_EQ(store.read(name("k"), &failed), "new");
    for (const auto& entry : fs::directory_iterator(folder_)) {
      const std::string file = entry.path().filename().string();
      EXPECT_TRUE(file.rfind("values.sqlite", 0) == 0) << file << " is left";
    }
  }
}

// Writes are synced in groups: at most one sync of the log a second, each
// covering every write before it, and flush() waits for the one that
// covers the writes before it. (No checkpoint here: the log may grow.)
TEST_F(ScriptStoreTest, WritesAreSyncedInGroupsAtMostOnceASecond) {
  ScriptStore store(folder_, uint64_t{1} << 40);
  ASSERT_TRUE(store.write(name("first"), "made"));
  ASSERT_TRUE(store.flush());
  testsupport::SyncRecorder recorder;
  const std::string log = fs::canonical(folder_).string() + "/values.sqlite-wal";
  int written = 0;
  while (recorder.syncsOf(log).size() < 3) {
    ASSERT_TRUE(store.write(name("k" + std::to_string(written % 50)), std::to_string(written)));
    ++written;
  }
  ASSERT_TRUE(store.flush());
  const auto syncs = recorder.syncsOf(log);
  ASSERT_GE(syncs.size(), 3u);
  EXPECT_EQ(recorder.calls().size(), syncs.size()) << "nothing but the log is synced";
  for (size_t i = 1; i < syncs.size(); i++) {
    EXPECT_GE(syncs[i] - syncs[i - 1], ScriptStore::kSyncInterval) << "sync " << i;
  }
  EXPECT_GT(written, static_cast<int>(syncs.size())) << "writes share syncs";
  const size_t before = recorder.calls().size();
  EXPECT_TRUE(store.flush());
  EXPECT_EQ(recorder.calls().size(), before) << "nothing waits: no sync";
}

// A log past its limit is moved into the file at a group commit, and the
// values stay whole, also in a copy taken as a power cut would leave it.
TEST_F(ScriptStoreTest, ALongLogIsMovedIntoTheFile) {
  ScriptStore store(folder_, 64 << 10);
  for (int i = 0; i < 100; i++) {
    ASSERT_TRUE(store.write(name("k" + std::to_string(i % 10)), std::string(1000, static_cast<char>('a' + i % 26))));
  }
  ASSERT_TRUE(store.flush());
  ASSERT_TRUE(store.write(name("last"), "value"));
  ASSERT_TRUE(store.flush());
  EXPECT_LE(fs::file_size(folder_ + "/values.sqlite-wal"), 64u << 10);
  EXPECT_GT(fs::file_size(folder_ + "/values.sqlite"), 10u * 1000);
  const std::string copy = cutCopy([](std::string&, size_t) {});
  EXPECT_EQ(readBack(copy, "k9"), std::string(1000, static_cast<char>('a' + 99 % 26)));
  EXPECT_EQ(readBack(copy, "last"), "value");
}

// A new store's file is kept before its first write returns: SQLite drops
// the log of a file that came back empty, and the values with it.
TEST_F(ScriptStoreTest, ANewFileIsSyncedBeforeItsFirstWriteReturns) {
  ScriptStore store(folder_);
  testsupport::SyncRecorder recorder;
  ASSERT_TRUE(store.write(name("k"), "v"));
  const std::vector<std::string> lines = recorder.lines(root_.path());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "sync " + root_.path()) << "the folder made";
  auto file = std::find(lines.begin(), lines.end(), "sync ScriptStorage/values.sqlite");
  ASSERT_NE(file, lines.end()) << testing::PrintToString(lines);
  EXPECT_NE(std::find(file, lines.end(), "sync ScriptStorage"), lines.end()) << testing::PrintToString(lines);
}
