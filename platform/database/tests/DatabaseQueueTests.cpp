/*
 * Runs each test against a fresh temporary folder made by mkdtemp and removed afterwards. The
 * tests check that create opens the file at once, and that a failed create logs one line and gives
 * nullptr. They also check that blocks run on the caller's thread, that a throwing block is
 * reported while the queue stays usable, that blocks from several threads are serialized, and that
 * a nested call from inside a block is refused.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "database/DatabaseQueue.h"
#include "database/ResultSet.h"
#include "testsupport/LogCapture.h"

using platform::Database;
using platform::DatabaseQueue;

namespace {

class DatabaseQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "dbqueue.XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in the writable buffer itself and creates the
    // directory.
    folder = mkdtemp(pattern.data());
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  std::string folder;
};

TEST_F(DatabaseQueueTest, CreateOpensTheFileAtOnce) {
  std::string path = folder + "/XQInfo.sqlite";
  auto queue = DatabaseQueue::create(path);
  ASSERT_TRUE(queue);
  EXPECT_EQ(queue->path(), path);
  // The file exists before any block runs, because create opens with the create flag.
  EXPECT_TRUE(std::filesystem::exists(path));

  bool open = false;
  EXPECT_TRUE(queue->inDatabase([&](Database& db) { open = db.hasOpenHandle(); }));
  EXPECT_TRUE(open);
}

TEST_F(DatabaseQueueTest, CreateFailsWhenTheFileCannotBeOpened) {
  std::filesystem::create_directory(folder + "/a-folder");
  // One path has a missing parent folder and the other is a folder itself; each must log its
  // failure exactly once.
  const std::string paths[] = {folder + "/missing/XQInfo.sqlite", folder + "/a-folder"};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    testsupport::LogCapture log;
    EXPECT_EQ(DatabaseQueue::create(path), nullptr);
    EXPECT_EQ(log.count("Could not create database queue for path " + path), 1);
  }
}

// As a synchronous dispatch: the block runs on the caller's thread, done
// when inDatabase returns.
TEST_F(DatabaseQueueTest, BlocksRunOnTheCallersThreadBeforeInDatabaseReturns) {
  auto queue = DatabaseQueue::create(folder + "/test.sqlite");
  ASSERT_TRUE(queue);
  std::thread::id blockThread;
  bool created = false;
  ASSERT_TRUE(queue->inDatabase([&](Database& db) {
    blockThread = std::this_thread::get_id();
    created = db.executeUpdate("create table t (v)");
  }));
  EXPECT_TRUE(created);
  // The block ran on this thread, and its effect is visible as soon as inDatabase returns.
  EXPECT_EQ(blockThread, std::this_thread::get_id());
}

// A block that throws is logged and dropped; the queue goes on.
TEST_F(DatabaseQueueTest, ABlockEndedByAnExceptionIsReportedAndTheQueueGoesOn) {
  auto queue = DatabaseQueue::create(folder + "/test.sqlite");
  ASSERT_TRUE(queue);
  testsupport::LogCapture log;
  // The exception's message appears in the log line, and the call reports false.
  EXPECT_FALSE(queue->inDatabase([](Database&) { throw std::runtime_error("broken"); }));
  EXPECT_TRUE(log.contains("ended by an exception (broken)"));
  EXPECT_TRUE(queue->inDatabase([](Database&) {}));
}

TEST_F(DatabaseQueueTest, BlocksFromManyThreadsRunOneAtATime) {
  auto queue = DatabaseQueue::create(folder + "/test.sqlite");
  ASSERT_TRUE(queue);
  // The table is made before any thread starts, so every insert finds it.
  queue->inDatabase([](Database& db) { ASSERT_TRUE(db.executeUpdate("create table t (v)")); });

  constexpr int kThreads = 4;
  constexpr int kBlocksPerThread = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&queue, t] {
      for (int i = 0; i < kBlocksPerThread; ++i) {
        // Open, write and close in each block, as every block of the library does.
        queue->inDatabase([&](Database& db) {
          // The connection is already open from create, so the first open succeeds at once; each
          // close makes the next block open again.
          EXPECT_TRUE(db.open());
          // Each value is unique per thread and block, e.g. t = 3 and i = 24 gives 324.
          EXPECT_TRUE(db.executeUpdate("insert into t values (?)", {t * 100 + i}));
          EXPECT_TRUE(db.close());
        });
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  double rows = 0;
  queue->inDatabase([&](Database& db) {
    ASSERT_TRUE(db.open());
    auto rs = db.executeQuery("select count(*) from t");
    // count(*) is read by index as a double; 4 threads of 25 blocks should give 100.
    if (rs && rs->next()) rows = rs->doubleForColumnIndex(0);
    // The result set ends before the connection closes.
    rs.reset();
    EXPECT_TRUE(db.close());
  });
  EXPECT_EQ(rows, kThreads * kBlocksPerThread);
}

TEST_F(DatabaseQueueTest, NestedUseFromTheQueueIsRefused) {
  auto queue = DatabaseQueue::create(folder + "/test.sqlite");
  ASSERT_TRUE(queue);
  testsupport::LogCapture log;
  bool innerRan = false;
  bool innerAccepted = true;
  ASSERT_TRUE(queue->inDatabase([&](Database&) {
    // The inner call comes from the thread whose block is running, so it is refused while the
    // outer block still completes.
    innerAccepted = queue->inDatabase([&](Database&) { innerRan = true; });
  }));
  EXPECT_FALSE(innerAccepted);
  EXPECT_FALSE(innerRan);
  EXPECT_TRUE(log.contains("inDatabase called from within a block of the same queue"));
  // The queue still works afterwards.
  EXPECT_TRUE(queue->inDatabase([](Database&) {}));
}

}  // namespace
