// At most N lines a window; the rest are counted until taken.
#include <gtest/gtest.h>

#include <chrono>

#include "script/LineRateLimit.h"

using platform::LineRateLimit;
using namespace std::chrono_literals;

namespace {

// With a limit of 3 lines a 1 s window, the first admitted line at 0 ms opens a window that ends
// at 1000 ms, so 30 and 999 ms are refused; 1000 ms opens the next, where 1700 ms is the fourth
// line.
TEST(LineRateLimitTest, AdmitsUpToTheLimitInEachWindowAndCountsTheRest) {
  LineRateLimit limit(3, 1s);
  const LineRateLimit::Clock::time_point start{};
  struct Step {
    std::chrono::milliseconds at;
    bool admitted;
  };
  const Step steps[] = {
      {0ms, true}, {10ms, true}, {20ms, true}, {30ms, false}, {999ms, false},  // the first window
      {1000ms, true},                                                         // a new one
      {1500ms, true}, {1600ms, true}, {1700ms, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at.count());
    EXPECT_EQ(limit.admit(start + step.at), step.admitted);
  }
  // Two lines were refused in the first window and one in the second, giving 3; taking resets the
  // count, so the next take is 0.
  EXPECT_EQ(limit.takeLeftOut(), 3u);
  EXPECT_EQ(limit.takeLeftOut(), 0u);
}

TEST(LineRateLimitTest, WindowEndsOneWindowAfterItsFirstLine) {
  LineRateLimit limit(2, 1s);
  const LineRateLimit::Clock::time_point start{};
  EXPECT_EQ(limit.windowEnd(start), start);  // none open
  limit.admit(start + 200ms);
  // The window opened by the line at 200 ms ends at 200 + 1000 = 1200 ms; once the time asked is
  // past that end, windowEnd returns that time, as it does with no window open.
  EXPECT_EQ(limit.windowEnd(start + 500ms), start + 1200ms);
  EXPECT_EQ(limit.windowEnd(start + 1300ms), start + 1300ms);  // over
}

}  // namespace
