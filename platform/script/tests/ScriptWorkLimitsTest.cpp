#include "script/ScriptWorkLimits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "foundation/RunLoop.h"
#include "testsupport/LogCapture.h"

using platform::RunLoop;
using platform::ScriptWorkLimits;

namespace {

constexpr double kTimeout = 30;

// Runs the main loop until `done` (the other thread's progress shows only
// in what it sets).
bool waitFor(const std::function<bool()>& done) { return RunLoop::main().runUntil(done, kTimeout); }

// With every place taken, the next call waits: it is seen waiting, and
// returns only once a place is given back.
TEST(ModuleCallLimitTest, TakeWaitsForAPlaceGivenBack) {
  ScriptWorkLimits limits;
  for (size_t i = 0; i < ScriptWorkLimits::kMaxCalls; ++i) ASSERT_TRUE(limits.takeCall());
  std::atomic<bool> returned{false};
  bool took = false;
  std::thread caller([&] {
    took = limits.takeCall();
    returned = true;
  });
  ASSERT_TRUE(waitFor([&] { return limits.callsWaiting() == 1 || returned; }));
  EXPECT_FALSE(returned) << "a call took a place beyond the bound";
  limits.giveCall();
  caller.join();
  EXPECT_TRUE(took);
  EXPECT_EQ(limits.callsWaiting(), 0u);
}

// The end releases a waiting call without a place, and takes none later.
TEST(ModuleCallLimitTest, EndReleasesWaitingCallsAndRefusesLaterOnes) {
  ScriptWorkLimits limits(1);
  ASSERT_TRUE(limits.takeCall());
  std::atomic<bool> returned{false};
  bool took = true;
  std::thread caller([&] {
    took = limits.takeCall();
    returned = true;
  });
  ASSERT_TRUE(waitFor([&] { return limits.callsWaiting() == 1 || returned; }));
  EXPECT_FALSE(returned);
  limits.end();
  caller.join();
  EXPECT_FALSE(took);
  EXPECT_TRUE(limits.ended());
  limits.giveCall();
  EXPECT_FALSE(limits.takeCall());
}

// Callback places never wait: past the bound a call is refused, all its
// callbacks or none, with one line for each stretch of refusals.
TEST(ScriptWorkLimitsTest, CallbacksPastTheBoundAreRefusedWithOneLinePerStretch) {
  testsupport::LogCapture log;
  ScriptWorkLimits limits(ScriptWorkLimits::kMaxCalls, 3);
  EXPECT_TRUE(limits.takeCallbacks(2, "M.first"));
  EXPECT_FALSE(limits.takeCallbacks(2, "M.twoAtOnce"));
  EXPECT_EQ(limits.callbacksTaken(), 2u);
  EXPECT_FALSE(limits.takeCallbacks(2, "M.again"));
  EXPECT_TRUE(limits.takeCallbacks(1, "M.last"));
  EXPECT_FALSE(limits.takeCallbacks(1, "M.full"));
  EXPECT_FALSE(limits.takeCallbacks(1, "M.stillFull"));
  EXPECT_TRUE(limits.takeCallbacks(0, "M.withoutCallbacks"));
  EXPECT_FALSE(limits.takeCallbacks(1, "M.fullStill"));
  limits.giveCallbacks(1);
  EXPECT_TRUE(limits.takeCallbacks(1, "M.room"));
  EXPECT_FALSE(limits.takeCallbacks(1, "M.fullAgain"));
  EXPECT_EQ(limits.callbacksTaken(), 3u);
  EXPECT_EQ(log.count("Script call of "), 3);
  EXPECT_EQ(log.count("Script call of M.twoAtOnce refused: 2 of the script's callbacks wait to be given back to it "
                      "(at most 3); calls with callbacks are refused until fewer wait"),
            1);
  EXPECT_EQ(log.count("Script call of M.full refused: 3 of"), 1);
  EXPECT_EQ(log.count("Script call of M.fullAgain refused: 3 of"), 1);
}

}  // namespace
