#include "foundation/DispatchQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "foundation/RunLoop.h"
#include "testsupport/LogCapture.h"

using platform::DispatchQueue;
using platform::RunLoop;

namespace {

class DispatchQueueTest : public ::testing::Test {
 protected:
  void TearDown() override { RunLoop::main().runPending(); }
};

TEST_F(DispatchQueueTest, RunsBlocksInOrderOnItsOwnThread) {
  DispatchQueue queue("test.order");
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  bool sawCurrent = true;
  for (int i = 0; i < 100; ++i) {
    queue.async([&, i] {
      order.push_back(i);
      threads.push_back(std::this_thread::get_id());
      sawCurrent = sawCurrent && DispatchQueue::current() == &queue && queue.isCurrent();
    });
  }
  ASSERT_TRUE(queue.sync([] {}));

  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_NE(threads.front(), std::this_thread::get_id());
  EXPECT_EQ(std::count(threads.begin(), threads.end(), threads.front()), 100);
  EXPECT_TRUE(sawCurrent);
  EXPECT_FALSE(queue.isCurrent());
  EXPECT_EQ(DispatchQueue::current(), &DispatchQueue::main());
}

TEST_F(DispatchQueueTest, SyncWaitsForTheBlock) {
  DispatchQueue queue("test.sync");
  std::atomic<bool> slowBlockDone{false};
  queue.async([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    slowBlockDone = true;
  });
  bool ranAfter = false;
  EXPECT_TRUE(queue.sync([&] { ranAfter = slowBlockDone.load(); }));
  EXPECT_TRUE(ranAfter);
}

TEST_F(DispatchQueueTest, SyncFromItsOwnThreadIsRefused) {
  testsupport::LogCapture log;
  DispatchQueue queue("test.reentry");
  bool result = true;
  bool innerRan = false;
  queue.async([&] { result = queue.sync([&] { innerRan = true; }); });
  ASSERT_TRUE(queue.sync([] {}));

  EXPECT_FALSE(result);
  EXPECT_FALSE(innerRan);
  EXPECT_EQ(log.count("dispatch_sync to queue test.reentry from its own thread refused"), 1);
}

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
  queue->async([opened = gate.get_future().share()] { opened.wait(); });
  queue->async([&, queue] {
    delete queue;
    destroyed = true;
  });
  queue->async([&] { laterBlockRan = true; });
  gate.set_value();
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
  EXPECT_TRUE(order.empty());
  RunLoop::main().runPending();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(sawMain);
}

TEST_F(DispatchQueueTest, MainQueueSyncFromTheMainThreadIsRefused) {
  testsupport::LogCapture log;
  bool ran = false;
  EXPECT_FALSE(DispatchQueue::main().sync([&] { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_EQ(log.count("dispatch_sync to queue main from its own thread refused"), 1);
}

TEST_F(DispatchQueueTest, MainQueueSyncFromAnotherThreadWaitsForTheMainLoop) {
  std::atomic<bool> workerDone{false};
  bool result = false;
  std::thread::id ranOn;
  std::thread worker([&] {
    result = DispatchQueue::main().sync([&] { ranOn = std::this_thread::get_id(); });
    workerDone = true;
  });
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return workerDone.load(); }, 30));
  worker.join();
  EXPECT_TRUE(result);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

}  // namespace
