// A pool of its own, drained and finished: what is queued runs, what the
// queued work submits runs too, and the threads are joined.
#include "foundation/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

using platform::WorkerPool;

namespace {

constexpr int kThreads = 3;
constexpr int kTasks = 40;

// Submits `depth` more tasks, one from within the other, counting each.
void submitChain(WorkerPool& pool, std::atomic<int>& ran, int depth) {
  pool.submit([&pool, &ran, depth] {
    ++ran;
    if (depth > 0) submitChain(pool, ran, depth - 1);
  });
}

struct EndCase {
  const char* name;
  std::function<void(WorkerPool&)> end;
};

void PrintTo(const EndCase& endCase, std::ostream* out) { *out << endCase.name; }

class WorkerPoolEndTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(WorkerPoolEndTest, WaitsForQueuedWorkAndWhatItSubmits) {
  WorkerPool pool(kThreads);
  std::atomic<int> ran{0};
  for (int i = 0; i < kTasks; ++i) submitChain(pool, ran, 3);
  GetParam().end(pool);
  EXPECT_EQ(ran.load(), kTasks * 4);
}

INSTANTIATE_TEST_SUITE_P(Ends, WorkerPoolEndTest,
                         ::testing::Values(EndCase{"drain", [](WorkerPool& pool) { pool.drain(); }},
                                           EndCase{"finish", [](WorkerPool& pool) { pool.finish(); }}),
                         [](const ::testing::TestParamInfo<EndCase>& endCase) { return std::string(endCase.param.name); });

TEST(WorkerPoolTest, DrainedPoolKeepsItsThreadsAndFinishedOneHasNone) {
  WorkerPool pool(kThreads);
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> onCaller{false};
  auto noteThread = [&] { onCaller = std::this_thread::get_id() == caller; };

  pool.submit(noteThread);
  pool.drain();
  EXPECT_FALSE(onCaller);
  EXPECT_GE(pool.threadCount(), 1);

  pool.finish();
  EXPECT_EQ(pool.threadCount(), 0);
  // Work that comes after the end runs where it is submitted.
  pool.submit(noteThread);
  EXPECT_TRUE(onCaller);
  pool.finish();
}

// A task that waits for another pool task does not keep the drain from
// seeing the pool idle once both have run.
TEST(WorkerPoolTest, FinishWaitsForTasksThatWaitOnEachOther) {
  WorkerPool pool(1);
  std::atomic<bool> released{false};
  std::atomic<bool> waiterDone{false};
  pool.submit([&] {
    pool.submit([&] { released = true; });
    WorkerPool::BlockingScope waiting;
    while (!released) std::this_thread::yield();
    waiterDone = true;
  });
  pool.finish();
  EXPECT_TRUE(waiterDone);
  EXPECT_EQ(pool.threadCount(), 0);
}

}  // namespace
