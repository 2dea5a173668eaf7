// The main run loop's queue for script work: bounded, with posts that wait
// for room, a slice per pass that leaves the loop's own blocks and timers
// their turn, and waits that end with the loop or the work's owner.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/RunLoop.h"
#include "foundation/Timer.h"

using platform::RunLoop;
using platform::Timer;

namespace {

constexpr double kTimeout = 30;

// A thread that posts script work to the main loop from start() to stop(),
// and notes the most blocks it ever saw queued after a post of its own.
// Both are called on the main thread while it runs the loop, which alone
// makes room.
class ScriptWorkFlood {
 public:
  explicit ScriptWorkFlood(std::function<void()> work)
      : thread_([this, work = std::move(work)] {
          RunLoop::ScriptWorkScope scope(nullptr);
          while (!started_) started_.wait(false);
          while (!stop_) {
            RunLoop::main().perform(work);
            ++posted_;
            size_t queued = RunLoop::main().scriptWorkQueued();
            if (queued > mostQueued_) mostQueued_ = queued;
          }
          stopped_ = true;
        }) {}
  ~ScriptWorkFlood() {
    start();
    stop();
    thread_.join();
  }

  void start() {
    started_ = true;
    started_.notify_all();
  }
  void stop() { stop_ = true; }
  bool stopped() const { return stopped_; }
  long posted() const { return posted_; }
  size_t mostQueued() const { return mostQueued_; }

 private:
  std::atomic<bool> started_{false};
  std::atomic<bool> stop_{false};
  std::atomic<bool> stopped_{false};
  std::atomic<long> posted_{0};
  std::atomic<size_t> mostQueued_{0};
  std::thread thread_;
};

// Runs what is queued until the script work is gone, so that tests leave
// none behind.
void drainScriptWork() {
  RunLoop::main().runUntil([] { return RunLoop::main().scriptWorkQueued() == 0; }, kTimeout);
}

// Script work that takes its time: the loop's timer and its own blocks still
// come up, pass after pass, while the flood keeps the queue full; the queue
// never holds more than its limit.
TEST(RunLoopScriptWorkTest, FloodLeavesTheLoopItsTimersAndBlocks) {
  auto busy = [] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
    while (std::chrono::steady_clock::now() < until) {
    }
  };
  ScriptWorkFlood flood(busy);
  int firings = 0;
  int firingsBehindWork = 0;
  auto timer = Timer::scheduled(0.001, true, [&] {
    ++firings;
    if (RunLoop::main().scriptWorkQueued() > 0) ++firingsBehindWork;
  });
  int ownBlocks = 0;
  std::function<void()> ownBlock = [&] {
    if (++ownBlocks < 20) RunLoop::main().perform(ownBlock);
  };
  RunLoop::main().perform([&] {
    flood.start();
    RunLoop::main().perform(ownBlock);
  });
  EXPECT_TRUE(RunLoop::main().runUntil(
      [&] {
        if (firingsBehindWork >= 20 && ownBlocks >= 20) flood.stop();
        return flood.stopped();
      },
      kTimeout))
      << firings << " firings, " << ownBlocks << " blocks";
  timer->invalidate();
  EXPECT_GT(flood.posted(), static_cast<long>(RunLoop::kScriptWorkLimit));
  EXPECT_LE(flood.mostQueued(), RunLoop::kScriptWorkLimit);
  drainScriptWork();
}

// The main thread's own posts of script work never wait for room: only the
// main thread makes it. They run in order, after the block that posted them.
TEST(RunLoopScriptWorkTest, PostsFromTheMainThreadNeverWait) {
  const size_t count = RunLoop::kScriptWorkLimit + 10;
  std::vector<size_t> ran;
  bool posted = false;
  RunLoop::main().perform([&] {
    for (size_t i = 0; i < count; ++i) RunLoop::main().performScriptWork([&ran, i] { ran.push_back(i); }, nullptr);
    EXPECT_EQ(RunLoop::main().scriptWorkQueued(), count);
    posted = true;
  });
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return ran.size() == count; }, kTimeout));
  EXPECT_TRUE(posted);
  ASSERT_EQ(ran.size(), count);
  for (size_t i = 0; i < count; ++i) ASSERT_EQ(ran[i], i);
}

// A post to a full queue waits for room while the loop runs. The wait ends
// without room when the work's owner ends or the loop is asked to stop;
// whatever ends it, the block is queued and runs in order.
struct FullQueueCase {
  const char* name;
  // Done on the main thread while it holds the queue full; null: nothing.
  void (*endWait)(std::atomic<bool>& ownerEnding);
  bool stopsTheLoop;
};

class RunLoopFullScriptWorkTest : public ::testing::TestWithParam<FullQueueCase> {};

TEST_P(RunLoopFullScriptWorkTest, PostWaitsForRoomUntilAnEnd) {
  const FullQueueCase& param = GetParam();
  std::atomic<bool> ownerEnding{false};
  std::mutex mutex;
  std::condition_variable changed;
  bool filled = false;
  bool go = false;
  bool aboutToPostLast = false;
  bool lastPosted = false;
  auto note = [&](bool& flag) {
    std::lock_guard<std::mutex> lock(mutex);
    flag = true;
    changed.notify_all();
  };
  auto waitFor = [&](const bool& flag) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return flag; });
  };

  std::vector<int> ran;
  bool postedWhileHeld = false;
  bool held = false;
  auto hold = [&] {
    held = true;
    ran.push_back(0);
    note(go);
    ASSERT_TRUE(waitFor(aboutToPostLast));
    if (param.endWait) {
      param.endWait(ownerEnding);
      postedWhileHeld = waitFor(lastPosted);
    }
  };
  std::thread poster([&] {
    RunLoop::ScriptWorkScope scope(&ownerEnding);
    // Over the limit before the loop runs: nobody would make room, so
    // nothing waits.
    RunLoop::main().perform(hold);
    for (size_t i = 1; i <= RunLoop::kScriptWorkLimit; ++i) {
      RunLoop::main().perform([&ran, i] { ran.push_back(static_cast<int>(i)); });
    }
    note(filled);
    if (!waitFor(go)) return;
    note(aboutToPostLast);
    RunLoop::main().perform([&ran] { ran.push_back(-1); });
    note(lastPosted);
  });
  ASSERT_TRUE(waitFor(filled));
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return held; }, kTimeout));
  if (param.stopsTheLoop) RunLoop::main().run();  // takes the stop at once
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return ran.size() == RunLoop::kScriptWorkLimit + 2; }, kTimeout));
  poster.join();
  EXPECT_EQ(postedWhileHeld, param.endWait != nullptr);
  ASSERT_EQ(ran.size(), RunLoop::kScriptWorkLimit + 2);
  for (size_t i = 0; i <= RunLoop::kScriptWorkLimit; ++i) ASSERT_EQ(ran[i], static_cast<int>(i));
  EXPECT_EQ(ran.back(), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, RunLoopFullScriptWorkTest,
    ::testing::Values(FullQueueCase{"RoomMadeByTheLoop", nullptr, false},
                      FullQueueCase{"OwnerEnding",
                                    [](std::atomic<bool>& ownerEnding) {
                                      ownerEnding = true;
                                      RunLoop::main().wakeScriptWork();
                                    },
                                    false},
                      FullQueueCase{"LoopStopped", [](std::atomic<bool>&) { RunLoop::main().stop(); }, true}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
