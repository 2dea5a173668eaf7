/*
 * Checks that a ThreadGroup ends the threads it starts. Each start takes a body and a stop
 * callback; stopAndJoin, or the group's destruction, must make each body return and join it,
 * leaving size() at zero. StoppableWork provides a body that blocks on its condition variable
 * until its stop callback sets stopRequested, so a body can only end through that callback.
 */
#include "foundation/ThreadGroup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

using platform::ThreadGroup;

namespace {

// Work that runs until it is asked to stop, and counts its end.
struct StoppableWork {
  std::mutex mutex;
  std::condition_variable changed;
  bool stopRequested = false;
  int started = 0;
  std::atomic<int> ended{0};

  void start(ThreadGroup& group) {
    group.start(
        [this] {
          std::unique_lock<std::mutex> lock(mutex);
          ++started;
          changed.notify_all();
          // The wait and the stop callback use the same mutex, so a stop that comes before the
          // body reaches the wait is still seen.
          changed.wait(lock, [this] { return stopRequested; });
          ++ended;
        },
        [this] {
          std::lock_guard<std::mutex> lock(mutex);
          stopRequested = true;
          changed.notify_all();
        });
  }

  void waitUntilStarted(int count) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return started == count; });
  }
};

TEST(ThreadGroupTest, StopAndJoinEndsEveryRunningThreadBeforeReturning) {
  constexpr int kThreads = 3;
  std::vector<std::unique_ptr<StoppableWork>> works;
  ThreadGroup group;
  for (int i = 0; i < kThreads; ++i) {
    works.push_back(std::make_unique<StoppableWork>());
    works.back()->start(group);
  }
  for (auto& work : works) work->waitUntilStarted(1);
  EXPECT_EQ(group.size(), static_cast<size_t>(kThreads));

  group.stopAndJoin();

  for (auto& work : works) EXPECT_EQ(work->ended, 1);
  EXPECT_EQ(group.size(), 0u);
}

TEST(ThreadGroupTest, ThreadStartedOnAStoppedGroupIsStoppedAtOnceAndJoined) {
  ThreadGroup group;
  group.stopAndJoin();
  StoppableWork work;
  // The group is already stopped, so the start must call the stop callback at once; otherwise this
  // body, which only that callback can end, would keep the next stopAndJoin waiting.
  work.start(group);
  group.stopAndJoin();
  EXPECT_EQ(work.ended, 1);
  EXPECT_EQ(group.size(), 0u);
}

TEST(ThreadGroupTest, DestructionStopsAndJoinsWhatStillRuns) {
  StoppableWork work;
  {
    ThreadGroup group;
    work.start(group);
    work.waitUntilStarted(1);
  }
  EXPECT_EQ(work.ended, 1);
}

TEST(ThreadGroupTest, WorkWithoutAStopRunsToItsEndAndIsJoined) {
  ThreadGroup group;
  // Each start also joins the threads that have finished before it.
  std::atomic<int> ran{0};
  // A null stop callback: the body ends by itself.
  for (int i = 0; i < 64; ++i) group.start([&ran] { ++ran; }, nullptr);
  group.stopAndJoin();
  EXPECT_EQ(ran, 64);
  EXPECT_EQ(group.size(), 0u);
}

}  // namespace
