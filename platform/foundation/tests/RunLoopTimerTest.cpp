/*
 * Tests for timers and the run loop. The fixture switches Clock to a manual clock starting at
 * kStart. Timers scheduled on the main run loop then fire only when a test advances the clock and
 * calls runPending, which returns how many blocks ran in that pass. The fixture keeps every timer
 * it schedules, invalidates them all in TearDown, drains the loop and puts the real clock back, so
 * no timer reaches the next test. The RunLoopTest and throwing-block tests use the real clock
 * instead, with perform, run, runUntil and stop, and some of them run on other threads.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Clock.h"
#include "foundation/RunLoop.h"
#include "foundation/Timer.h"
#include "testsupport/LogCapture.h"

using platform::Clock;
using platform::RunLoop;
using platform::Timer;

namespace {

// Starting reading of the manual clock; expected dates are written as offsets from it, e.g. a
// 10-second timer scheduled at once is due at kStart + 10.
constexpr double kStart = 1'800'000'000;

// Timers on the main run loop, measured against the manual clock.
class ManualClockTimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock is switched before draining, so work left on the main loop runs now and the
    // runPending counts in the test see only its own timers.
    Clock::useManual(kStart);
    RunLoop::main().runPending();
  }
  void TearDown() override {
    // Invalidating is not enough on its own: runPending lets the loop drop the timers while the
    // manual clock is still in use, so a repeating timer cannot go on firing under the real clock
    // in a later test.
    for (auto& timer : timers_) timer->invalidate();
    RunLoop::main().runPending();
    Clock::useReal();
  }
  std::shared_ptr<Timer> schedule(double interval, bool repeats, std::function<void()> action) {
    // The timer is kept in timers_ for TearDown; the caller gets the same shared_ptr.
    timers_.push_back(Timer::scheduled(interval, repeats, std::move(action)));
    return timers_.back();
  }
  // Moves the clock and runs what became due; returns the firings.
  int advanceAndRun(double seconds) {
    // Everything due at or before the new time runs in this one pass, e.g. a 10 s repeating timer
    // advanced by 25 s fires once, not three times.
    Clock::advance(seconds);
    return RunLoop::main().runPending();
  }

 private:
  std::vector<std::shared_ptr<Timer>> timers_;
};

// Intervals are measured on the monotonic clock: a step of the wall clock,
// back or forward, neither stops a timer nor makes it fire early.
TEST_F(ManualClockTimerTest, WallClockStepsDoNotMoveTimers) {
  int fired = 0;
  auto timer = schedule(10, true, [&] { ++fired; });
  // Stepping the wall clock back an hour changes Clock::now but no fire date: nothing is due, and
  // the timer keeps firing on every 10 s of monotonic time.
  Clock::stepWall(-3600);
  EXPECT_DOUBLE_EQ(Clock::now(), kStart - 3600);
  EXPECT_EQ(RunLoop::main().runPending(), 0);
  for (int i = 1; i <= 3; i++) {
    advanceAndRun(10);
    EXPECT_EQ(fired, i);
  }
  EXPECT_DOUBLE_EQ(Clock::now(), kStart - 3600 + 30) << "dates still come from the wall clock";

  // A forward step of two hours makes nothing due either; the count stays at 3 until the monotonic
  // clock passes the next 10 s.
  Clock::stepWall(7200);
  EXPECT_EQ(RunLoop::main().runPending(), 0);
  EXPECT_EQ(fired, 3);
  advanceAndRun(10);
  EXPECT_EQ(fired, 4);
  EXPECT_TRUE(timer->isValid());
}

TEST_F(ManualClockTimerTest, RepeatingTimerFiresOncePerInterval) {
  int fired = 0;
  auto timer = schedule(10, true, [&] { ++fired; });
  EXPECT_DOUBLE_EQ(timer->fireDate(), kStart + 10);

  // 9.5 s leaves the timer 0.5 s short; the next 0.5 s lands exactly on the date, so a timer fires
  // when the clock equals its date.
  EXPECT_EQ(advanceAndRun(9.5), 0);
  EXPECT_EQ(fired, 0);
  advanceAndRun(0.5);
  EXPECT_EQ(fired, 1);
  advanceAndRun(10);
  EXPECT_EQ(fired, 2);
  EXPECT_TRUE(timer->isValid());
}

TEST_F(ManualClockTimerTest, OneShotTimerFiresOnceThenIsInvalid) {
  int fired = 0;
  auto timer = schedule(5, false, [&] { ++fired; });
  advanceAndRun(5);
  // The second 5 s passes where a repeat would have been due and fires nothing.
  advanceAndRun(5);
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(timer->isValid());
}

TEST_F(ManualClockTimerTest, FireRunsNowAndKeepsTheSchedule) {
  int fired = 0;
  auto timer = schedule(10, true, [&] { ++fired; });
  advanceAndRun(3);
  // fire() runs the action at once without moving the schedule, so the next firing still comes at
  // kStart + 10, only 7 s later.
  timer->fire();
  EXPECT_EQ(fired, 1);
  EXPECT_DOUBLE_EQ(timer->fireDate(), kStart + 10);

  advanceAndRun(7);
  EXPECT_EQ(fired, 2);

  int oneShotFired = 0;
  auto oneShot = schedule(10, false, [&] { ++oneShotFired; });
  // On a one-shot timer, fire() uses the timer up: it becomes invalid and the scheduled date never
  // fires.
  oneShot->fire();
  EXPECT_EQ(oneShotFired, 1);
  EXPECT_FALSE(oneShot->isValid());
  advanceAndRun(10);
  EXPECT_EQ(oneShotFired, 1);
}

TEST_F(ManualClockTimerTest, InvalidateStopsTheTimerAndReleasesItsCaptures) {
  int fired = 0;
  auto captured = std::make_shared<int>(0);
  std::weak_ptr<int> watch = captured;
  auto timer = schedule(10, true, [&fired, captured] { ++fired; });
  // After the reset the timer's copy of the action holds the only reference, so watch shows when
  // the timer lets go of it.
  captured.reset();
  EXPECT_FALSE(watch.expired());

  // The captures are released by invalidate itself, with no loop pass needed.
  timer->invalidate();
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(timer->isValid());
  advanceAndRun(30);
  EXPECT_EQ(fired, 0);
  // fire() on an invalid timer does not run the action.
  timer->fire();
  EXPECT_EQ(fired, 0);
}

TEST_F(ManualClockTimerTest, ActionMayInvalidateItsOwnTimer) {
  auto counter = std::make_shared<int>(0);
  std::shared_ptr<Timer> timer;
  // The action keeps using its captures after invalidating: they must live
  // until it returns.
  timer = schedule(10, true, [&timer, counter] {
    // The timer invalidates itself while its own action is running; the increment that follows
    // still needs counter alive.
    timer->invalidate();
    ++*counter;
  });
  std::weak_ptr<int> watch = counter;
  advanceAndRun(10);
  EXPECT_EQ(*counter, 1);
  // Once the test drops its reference the int is freed, so the invalidated timer no longer holds
  // the action.
  counter.reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(advanceAndRun(10), 0);
}

TEST_F(ManualClockTimerTest, LateFiringKeepsThePhase) {
  std::vector<double> firedAt;
  auto timer = schedule(10, true, [&] { firedAt.push_back(Clock::now()); });
  advanceAndRun(25);  // two firings missed: one firing, then back on schedule
  EXPECT_EQ(firedAt, (std::vector<double>{kStart + 25}));
  // The next date stays on the 10 s grid that starts at kStart: kStart + 30, not the firing time
  // plus 10 (kStart + 35).
  EXPECT_DOUBLE_EQ(timer->fireDate(), kStart + 30);

  // 5 s more reaches kStart + 30 exactly.
  advanceAndRun(5);
  EXPECT_EQ(firedAt.size(), 2u);
  advanceAndRun(20);  // exactly on a later date of the schedule
  EXPECT_EQ(firedAt.size(), 3u);
  // The firing at kStart + 50 moves the date to kStart + 60.
  EXPECT_DOUBLE_EQ(timer->fireDate(), kStart + 60);
}

// The order of firings, each timer named by a letter: scheduled in the
// order given, then the clock moves one second at a time.
struct TimerOrderCase {
  const char* name;
  struct Scheduled {
    char letter;
    double interval;
    bool repeats;
    char invalidates;  // the letter of a timer this one's action invalidates, or 0
  };
  std::vector<Scheduled> timers;
  // Letters of timers invalidated after all are scheduled and before the clock moves.
  std::string invalidatedBeforehand;
  // Number of one-second steps, each with its own runPending pass.
  int seconds;
  // Letters in the order their actions ran.
  std::string firings;
};

// Adds parameters to the manual-clock fixture, so each case still gets the fixture's setup and
// teardown.
class TimerOrderTest : public ManualClockTimerTest, public ::testing::WithParamInterface<TimerOrderCase> {};

TEST_P(TimerOrderTest, FiresInOrderOfDateThenOfScheduling) {
  const TimerOrderCase& param = GetParam();
  std::string firings;
  std::map<char, std::shared_ptr<Timer>> byLetter;
  for (const auto& scheduled : param.timers) {
    // scheduled is captured by value so each action keeps its own letter. The map is captured by
    // reference, so an action can invalidate a timer scheduled after it; the letter must be in the
    // map, since at() throws otherwise.
    byLetter[scheduled.letter] = schedule(scheduled.interval, scheduled.repeats, [&, scheduled] {
      firings += scheduled.letter;
      if (scheduled.invalidates) byLetter.at(scheduled.invalidates)->invalidate();
    });
  }
  for (char letter : param.invalidatedBeforehand) byLetter.at(letter)->invalidate();
  // In DueTogetherInOnePassByDate, a (1.5 s) fires at second 2; b (2.5 s) and c (3 s) are both due
  // in the pass at second 3 and run by date, giving abc.
  for (int second = 0; second < param.seconds; ++second) advanceAndRun(1);
  EXPECT_EQ(firings, param.firings);
}

// In RepeatsBetweenOneShots, r fires at 2, x at 3, r at 4, y at 5 and r at 6, giving rxryr. In
// RepeatInvalidatingItselfFiresOnce, r fires at 1 and invalidates itself, then s fires at 2 and 4,
// giving rss.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimerOrderTest,
    ::testing::Values(
        TimerOrderCase{"SameDateKeepsSchedulingOrder", {{'c', 2, false, 0}, {'a', 2, false, 0}, {'b', 2, false, 0}},
                       "", 2, "cab"},
        TimerOrderCase{"EarlierDateFirst", {{'c', 3, false, 0}, {'a', 1, false, 0}, {'b', 2, false, 0}}, "", 3, "abc"},
        TimerOrderCase{"DueTogetherInOnePassByDate", {{'c', 3, false, 0}, {'a', 1.5, false, 0}, {'b', 2.5, false, 0}},
                       "", 3, "abc"},
        TimerOrderCase{"InvalidatedNeverFires", {{'a', 1, false, 0}, {'b', 1, false, 0}, {'c', 1, true, 0}}, "bc", 3,
                       "a"},
        TimerOrderCase{"InvalidatedByAnEarlierFiringOfTheSamePass",
                       {{'a', 1, false, 'b'}, {'b', 1, false, 0}, {'c', 1, false, 0}}, "", 2, "ac"},
        TimerOrderCase{"RepeatsBetweenOneShots", {{'r', 2, true, 0}, {'x', 3, false, 0}, {'y', 5, false, 0}}, "", 6,
                       "rxryr"},
        // The repeat's next firing is scheduled after b, for the same date.
        TimerOrderCase{"RepeatGoesBehindTimersScheduledBefore", {{'a', 2, true, 0}, {'b', 4, false, 0}}, "", 4, "aba"},
        TimerOrderCase{"RepeatInvalidatingItselfFiresOnce", {{'r', 1, true, 'r'}, {'s', 2, true, 0}}, "", 4, "rss"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Many timers invalidated before they come up are swept out of the loop; the
// ones left still fire in order.
TEST_F(ManualClockTimerTest, TimersLeftAfterManyInvalidationsFireInOrder) {
  std::vector<int> fired;
  std::vector<std::shared_ptr<Timer>> timers;
  for (int i = 0; i < 5000; ++i) {
    // Because 7919 shares no factor with 5000, i * 7919 % 5000 takes each value from 0 to 4999
    // once, so every timer has its own date between 1 and 5.999 s; e.g. i = 1 gives 2919, which is
    // due at 3.919 s.
    timers.push_back(schedule(1 + (i * 7919 % 5000) / 1000.0, false, [&fired, i] { fired.push_back(i); }));
  }
  std::vector<int> expected;
  for (int i = 0; i < 5000; ++i) {
    if (i % 10 == 0) {
      expected.push_back(i);
    } else {
      timers[i]->invalidate();
    }
  }
  // The expected order sorts the kept indices by that same remainder, which is their order of
  // date.
  std::sort(expected.begin(), expected.end(), [](int a, int b) { return a * 7919 % 5000 < b * 7919 % 5000; });
  // Adding one more lets the loop look at what it holds.
  schedule(100, false, [] {});
  // 10 s passes every date up to 5.999 s but not the 100 s timer.
  advanceAndRun(10);
  EXPECT_EQ(fired, expected);
}

TEST_F(ManualClockTimerTest, RunLoopWakesWhenTheClockIsAdvanced) {
  int fired = 0;
  schedule(10, false, [&] {
    ++fired;
    // run() would not return on its own; the action's stop ends it.
    RunLoop::main().stop();
  });
  std::mutex mutex;
  std::condition_variable cv;
  bool loopReturned = false;
  std::thread mover([&] {
    // The advance happens on another thread while the main thread waits in run(), so the advance
    // itself must wake the loop to fire the timer.
    Clock::advance(10);
    // Only a broken loop is still running after this: stop it so the test
    // fails instead of hanging.
    std::unique_lock<std::mutex> lock(mutex);
    if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return loopReturned; })) RunLoop::main().stop();
  });
  RunLoop::main().run();
  {
    std::lock_guard<std::mutex> lock(mutex);
    // The flag is set under the mutex before notify, so the mover's wait_for predicate cannot miss
    // it.
    loopReturned = true;
  }
  cv.notify_all();
  mover.join();
  EXPECT_EQ(fired, 1);
}

TEST(RunLoopTest, RunsBlocksInOrderAndPerformFromAnotherThreadWakesRun) {
  std::vector<int> order;
  RunLoop::main().perform([&] { order.push_back(1); });
  RunLoop::main().perform([&] { order.push_back(2); });
  std::thread poster([&] {
    // A perform from another thread must wake run(). This block is posted after blocks 1 and 2, so
    // it runs last, and its stop ends the loop.
    RunLoop::main().perform([&] {
      order.push_back(3);
      RunLoop::main().stop();
    });
  });
  RunLoop::main().run();
  poster.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(RunLoopTest, RunPendingIsBoundedForABlockThatRepostsItself) {
  std::atomic<bool> keepGoing{true};
  int runs = 0;
  std::function<void()> repost = [&] {
    ++runs;
    // Each run posts the next one, so the queue never empties; runPending must still return, and
    // its count must equal the runs.
    if (keepGoing) RunLoop::main().perform(repost);
  };
  RunLoop::main().perform(repost);
  int ran = RunLoop::main().runPending();
  EXPECT_GT(ran, 1);
  EXPECT_EQ(ran, runs);
  keepGoing = false;
  // One reposted block is still queued; this pass runs it with keepGoing false, so nothing is left
  // for a later test.
  RunLoop::main().runPending();
}

TEST(RunLoopTest, RealClockTimerFiresWhileRunUntilWaits) {
  bool fired = false;
  auto timer = Timer::scheduled(0.01, false, [&] { fired = true; });
  // The 10 ms timer fires on the real clock while runUntil waits; the 30 s limit only bounds a
  // failure.
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return fired; }, 30));
}

TEST(RunLoopTest, EachThreadHasItsOwnRunLoop) {
  RunLoop* workerLoop = nullptr;
  bool workerIsMain = true;
  std::thread worker([&] {
    workerLoop = &RunLoop::current();
    workerIsMain = RunLoop::isMainThread();
    int fired = 0;
    // A zero-interval timer goes on the worker's own loop, and runUntil on that loop is what fires
    // it.
    auto timer = Timer::scheduled(0, false, [&] { ++fired; });
    RunLoop::current().runUntil([&] { return fired == 1; }, 30);
  });
  worker.join();
  EXPECT_NE(workerLoop, &RunLoop::main());
  EXPECT_FALSE(workerIsMain);
  // Back on the test thread, current() is the main loop again.
  EXPECT_EQ(&RunLoop::current(), &RunLoop::main());
  EXPECT_TRUE(RunLoop::main().isCurrent());
}

// A block that lets an exception escape is logged with the loop's label and
// dropped; the blocks after it run, and run() goes on until stop().
struct ThrowingBlockCase {
  const char* name;
  bool onMainThread;
  const char* label;  // as the log line names the loop
};

class RunLoopThrowingBlockTest : public ::testing::TestWithParam<ThrowingBlockCase> {};

TEST_P(RunLoopThrowingBlockTest, IsLoggedAndDropped) {
  const ThrowingBlockCase& param = GetParam();
  testsupport::LogCapture log;
  std::vector<int> ran;
  auto runLoop = [&] {
    RunLoop& loop = RunLoop::current();
    loop.perform([&] {
      ran.push_back(1);
      // A std::exception: its what() text appears in parentheses in the log line.
      throw std::runtime_error("disk gone");
    });
    // A throw of a non-exception type is logged without any message text.
    loop.perform([] { throw 42; });
    loop.perform([&] {
      ran.push_back(2);
      RunLoop::current().stop();
    });
    loop.run();
  };
  if (param.onMainThread) {
    runLoop();
  } else {
    std::thread worker([&] {
      // The thread's name is the label the log line is expected to carry.
      pthread_setname_np(pthread_self(), param.label);
      runLoop();
    });
    worker.join();
  }
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  const std::string prefix = std::string("Block on queue ") + param.label + " ended by an exception";
  EXPECT_EQ(log.count(prefix + " (disk gone); dropped"), 1);
  EXPECT_EQ(log.count(prefix + "; dropped"), 1);
}

INSTANTIATE_TEST_SUITE_P(Loops, RunLoopThrowingBlockTest,
                         ::testing::Values(ThrowingBlockCase{"MainLoop", true, "main"},
                                           ThrowingBlockCase{"ThreadLoop", false, "test.loop"}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
