/*
 * Tests of serial dispatch queues that share a capped worker pool, and of the main queue, whose
 * blocks run on the main run loop. Most tests queue blocks with async() and then call sync() with
 * an empty block as a barrier: a queue runs its blocks in order, so sync returning means every
 * earlier block has finished. Blocks that touch the main queue from other threads only run while
 * the test thread pumps RunLoop::main(), because the test thread is the main queue's own thread.
 * The fixture drains the main run loop after each test so blocks left on the main queue do not run
 * inside a later test.
 */
#include "foundation/DispatchQueue.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/RunLoop.h"
#include "foundation/WorkerPool.h"
#include "testsupport/LogCapture.h"

using platform::DispatchQueue;
using platform::RunLoop;
using platform::WorkerPool;

namespace {

class DispatchQueueTest : public ::testing::Test {
 protected:
  // Main-queue blocks queued but never pumped would otherwise run during whichever test next pumps
  // the main run loop.
  void TearDown() override { RunLoop::main().runPending(); }
};

TEST_F(DispatchQueueTest, RunsBlocksInOrderOneAtATimeUnderItsLabel) {
  DispatchQueue queue("test.order");
  std::vector<int> order;
  std::atomic<int> running{0};
  bool overlapped = false;
  bool sawCurrent = true;
  bool sawLabel = true;
  bool sawCallerThread = false;
  const std::thread::id caller = std::this_thread::get_id();
  for (int i = 0; i < 300; ++i) {  // more than one turn on the pool
    queue.async([&, i] {
      // fetch_add returns the count before this block, so a nonzero value means another block of
      // the same queue was still running.
      overlapped = overlapped || running.fetch_add(1) != 0;
      order.push_back(i);
      sawCurrent = sawCurrent && DispatchQueue::current() == &queue && queue.isCurrent();
      // Thread names read back through pthread_getname_np fit in 16 bytes with the terminator;
      // "test.order" takes 10 of them.
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      sawLabel = sawLabel && std::string(name) == "test.order";
      // Any block running on the test's own thread would mean async ran it inline instead of on
      // the pool.
      sawCallerThread = sawCallerThread || std::this_thread::get_id() == caller;
      running.fetch_sub(1);
    });
  }
  // Returns only after all 300 queued blocks have run, so the checks below see every push.
  ASSERT_TRUE(queue.sync([] {}));

  ASSERT_EQ(order.size(), 300u);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(overlapped);
  EXPECT_TRUE(sawCurrent);
  EXPECT_TRUE(sawLabel);
  EXPECT_FALSE(sawCallerThread);
  EXPECT_FALSE(queue.isCurrent());
  // Outside any block, the test thread reports the main queue as current because it is the main
  // queue's thread.
  EXPECT_EQ(DispatchQueue::current(), &DispatchQueue::main());
}

// Many queues, few threads: at no time do more blocks run at once than the
// pool allows, and the pool has no more threads than that.
TEST_F(DispatchQueueTest, ManyQueuesShareTheCappedPool) {
  const int limit = WorkerPool::shared().maxActiveThreads();
  EXPECT_GE(limit, 1);
  EXPECT_LE(limit, 8);
  std::vector<std::unique_ptr<DispatchQueue>> queues;
  for (int i = 0; i < 40; ++i) queues.push_back(std::make_unique<DispatchQueue>("test.many" + std::to_string(i)));
  std::atomic<int> running{0};
  std::atomic<int> mostAtOnce{0};
  for (int round = 0; round < 20; ++round) {
    for (auto& queue : queues) {
      queue->async([&] {
        // now counts this block among those running at this instant, for example 3 when two others
        // are mid-block.
        const int now = running.fetch_add(1) + 1;
        int seen = mostAtOnce.load();
        // Raises mostAtOnce to now unless another thread already stored a value at least as large;
        // a failed compare_exchange_weak reloads seen, so the loop ends either way.
        while (now > seen && !mostAtOnce.compare_exchange_weak(seen, now)) {
        }
        running.fetch_sub(1);
      });
    }
  }
  for (auto& queue : queues) ASSERT_TRUE(queue->sync([] {}));
  EXPECT_LE(mostAtOnce.load(), limit);
  // The pool's thread count is held to the same cap as its active blocks.
  EXPECT_LE(WorkerPool::shared().threadCount(), limit);
}

// A chain of queues, each block waiting synchronously on the next queue,
// longer than the pool's limit: the waiting threads make room for others,
// so the chain completes instead of starving for a thread.
TEST_F(DispatchQueueTest, QueuesWaitingOnEachOtherNeverStarveForAThread) {
  // Three more queues than the pool may run at once, so the chain cannot finish unless waiting
  // threads give up their slots.
  const int length = WorkerPool::shared().maxActiveThreads() + 3;
  std::vector<std::unique_ptr<DispatchQueue>> chain;
  for (int i = 0; i < length; ++i) chain.push_back(std::make_unique<DispatchQueue>("test.chain" + std::to_string(i)));
  std::atomic<bool> lastRan{false};
  // Each level syncs into the next queue from inside a block, so at depth k there are k blocks
  // waiting at once.
  std::function<void(int)> step = [&](int i) {
    if (i == length) {
      lastRan = true;
      return;
    }
    chain[i]->sync([&, i] { step(i + 1); });
  };
  std::atomic<bool> done{false};
  // The chain runs on its own thread, leaving the test thread free to pump the main run loop,
  // bounded by the 30 passed to runUntil.
  std::thread starter([&] {
    step(0);
    done = true;
  });
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return done.load(); }, 30));
  starter.join();
  EXPECT_TRUE(lastRan);
}

// An exception that escapes a block is logged with the queue's label and
// the block dropped; the queue runs on, and sync() reports the block as not
// completed.
TEST_F(DispatchQueueTest, BlockThatThrowsIsLoggedAndDropped) {
  testsupport::LogCapture log;
  DispatchQueue queue("test.throws");
  std::vector<int> ran;
  queue.async([&] {
    ran.push_back(1);
    // A std::exception puts its what() text in parentheses in the log line, as the first expected
    // line shows.
    throw std::runtime_error("disk gone");
  });
  queue.async([&] { ran.push_back(2); });
  // A thrown value that is not a std::exception gives the line without parentheses.
  queue.async([] { throw 42; });
  // sync reports false when its own block throws; the two blocks queued before it have already run
  // by then.
  EXPECT_FALSE(queue.sync([] { throw std::logic_error("bad state"); }));
  EXPECT_TRUE(queue.sync([&] { ran.push_back(3); }));

  // Block 2 ran even though block 1 threw before it.
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(log.count("Block on queue test.throws ended by an exception (disk gone); dropped"), 1);
  EXPECT_EQ(log.count("Block on queue test.throws ended by an exception; dropped"), 1);
  EXPECT_EQ(log.count("Block on queue test.throws ended by an exception (bad state); dropped"), 1);

  bool mainRanOn = false;
  // The main queue drops a throwing block the same way and still runs the next one in the same
  // runPending pass.
  DispatchQueue::main().async([] { throw std::runtime_error("on main"); });
  DispatchQueue::main().async([&] { mainRanOn = true; });
  RunLoop::main().runPending();
  EXPECT_TRUE(mainRanOn);
  EXPECT_EQ(log.count("Block on queue main ended by an exception (on main); dropped"), 1);
}

TEST_F(DispatchQueueTest, SyncWaitsForTheBlock) {
  DispatchQueue queue("test.sync");
  std::atomic<bool> slowBlockDone{false};
  queue.async([&] {
    // The sync block below can only see true if sync waited behind this 20 ms block.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    slowBlockDone = true;
  });
  bool ranAfter = false;
  EXPECT_TRUE(queue.sync([&] { ranAfter = slowBlockDone.load(); }));
  EXPECT_TRUE(ranAfter);
}

// A sync call from the queue's own thread would wait for itself: it is
// refused, the block does not run, and one line says so. The tests run on
// the main thread, which is the main queue's own.
struct RefusedSync {
  // Used as the instance name in the test's output.
  std::string name;
  // The queue label expected in the refusal log line.
  std::string label;
  // Performs a sync from the queue's own thread with the given block and returns what sync
  // returned.
  std::function<bool(const std::function<void()>& block)> syncFromOwnThread;
};

// Inherits the fixture so each instance drains the main run loop afterwards.
class RefusedSyncTest : public DispatchQueueTest, public ::testing::WithParamInterface<RefusedSync> {};

TEST_P(RefusedSyncTest, SyncFromItsOwnThreadIsRefused) {
  testsupport::LogCapture log;
  bool innerRan = false;
  EXPECT_FALSE(GetParam().syncFromOwnThread([&] { innerRan = true; }));
  EXPECT_FALSE(innerRan);
  // Exactly one refusal line per attempt.
  EXPECT_EQ(log.count("dispatch_sync to queue " + GetParam().label + " from its own thread refused"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Queues, RefusedSyncTest,
    ::testing::Values(
        RefusedSync{"SerialQueue", "test.reentry",
                    [](const std::function<void()>& block) {
                      DispatchQueue queue("test.reentry");
                      // Starts true so a false result can only come from the refused sync.
                      bool result = true;
                      // This inner sync runs on the queue's own thread, which is the reentrant
                      // case.
                      queue.async([&] { result = queue.sync(block); });
                      EXPECT_TRUE(queue.sync([] {}));  // returns once the block above has run
                      return result;
                    }},
        RefusedSync{"MainQueue", "main",
                    [](const std::function<void()>& block) { return DispatchQueue::main().sync(block); }}),
    [](const ::testing::TestParamInfo<RefusedSync>& row) { return row.param.name; });

// No sync is made: destroying the queue at the end of the scope must itself run all 50 blocks.
TEST_F(DispatchQueueTest, DestructorRunsWhatWasQueued) {
  std::atomic<int> ran{0};
  {
    DispatchQueue queue("test.drain");
    for (int i = 0; i < 50; ++i) queue.async([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 50);
}

TEST_F(DispatchQueueTest, QueueDestroyedFromItsOwnThreadDoesNotDeadlock) {
  auto* queue = new DispatchQueue("test.selfdestroy");
  std::atomic<bool> destroyed{false};
  std::atomic<bool> laterBlockRan{false};
  std::promise<void> gate;  // holds the queue until all three blocks are queued
  // The first block waits on the shared future, keeping the queue busy until both later blocks are
  // queued behind it.
  queue->async([opened = gate.get_future().share()] { opened.wait(); });
  queue->async([&, queue] {
    // The queue is deleted from one of its own blocks while another block is still queued after
    // it.
    delete queue;
    destroyed = true;
  });
  queue->async([&] { laterBlockRan = true; });
  gate.set_value();
  // Expects the block queued after the delete to run too, not to be dropped or deadlocked.
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return destroyed && laterBlockRan; }, 30));
}

TEST_F(DispatchQueueTest, MainQueueRunsBlocksOnTheMainRunLoop) {
  std::vector<int> order;
  bool sawMain = true;
  for (int i = 0; i < 3; ++i) {
    DispatchQueue::main().async([&, i] {
      order.push_back(i);
      sawMain = sawMain && DispatchQueue::current() == &DispatchQueue::main();
    });
  }
  // async on the main queue never runs the block inline; it waits for the run loop.
  EXPECT_TRUE(order.empty());
  RunLoop::main().runPending();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(sawMain);
}

TEST_F(DispatchQueueTest, MainQueueSyncFromAnotherThreadWaitsForTheMainLoop) {
  std::atomic<bool> workerDone{false};
  bool result = false;
  std::thread::id ranOn;
  std::thread worker([&] {
    // Blocks the worker until the main loop, pumped below by the test thread, runs the block.
    result = DispatchQueue::main().sync([&] { ranOn = std::this_thread::get_id(); });
    workerDone = true;
  });
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return workerDone.load(); }, 30));
  worker.join();
  EXPECT_TRUE(result);
  // The block ran on the test thread, the main queue's thread, not on the worker that called sync.
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

}  // namespace
