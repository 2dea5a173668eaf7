#include "script/ModuleCallLimit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using platform::ModuleCallLimit;

namespace {

// With every place taken, a call waits until one is given back.
TEST(ModuleCallLimitTest, TakeWaitsForAPlaceGivenBack) {
  ModuleCallLimit limit(2);
  ASSERT_TRUE(limit.take());
  ASSERT_TRUE(limit.take());
  std::atomic<bool> given{false};
  bool sawGiven = false;
  std::thread caller([&] {
    EXPECT_TRUE(limit.take());
    sawGiven = given;
  });
  given = true;
  limit.give();
  caller.join();
  EXPECT_TRUE(sawGiven);
}

// The end releases a waiting call without a place, and takes none later.
TEST(ModuleCallLimitTest, EndReleasesWaitingCallsAndRefusesLaterOnes) {
  ModuleCallLimit limit(1);
  ASSERT_TRUE(limit.take());
  std::atomic<bool> ended{false};
  bool sawEnded = false;
  bool took = true;
  std::thread caller([&] {
    took = limit.take();
    sawEnded = ended;
  });
  ended = true;
  limit.end();
  caller.join();
  EXPECT_FALSE(took);
  EXPECT_TRUE(sawEnded);
  EXPECT_TRUE(limit.ended());
  limit.give();
  EXPECT_FALSE(limit.take());
}

}  // namespace
