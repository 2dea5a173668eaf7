#include <gtest/gtest.h>

#include <mutex>

#include "foundation/CheckedMutex.h"

namespace {

// The check of a debug build: a function that needs the lock stops the
// process when it runs without it.
TEST(CheckedMutexTest, AssertHeldStopsADebugBuildOnlyWithoutTheLock) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  platform::CheckedMutex mutex;
  {
    std::lock_guard<platform::CheckedMutex> lock(mutex);
    mutex.assertHeld();
  }
  EXPECT_DEBUG_DEATH(mutex.assertHeld(), "");
  ASSERT_TRUE(mutex.try_lock());
  mutex.assertHeld();
  mutex.unlock();
  EXPECT_DEBUG_DEATH(mutex.assertHeld(), "");
}

}  // namespace
