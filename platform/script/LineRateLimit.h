// LineRateLimit: lets at most a number of lines through in each window of
// time and counts the rest, so that a flood of one kind of line is told in a
// few lines and a count.
#pragma once

#include <chrono>
#include <cstddef>

namespace platform {

class LineRateLimit {
 public:
  using Clock = std::chrono::steady_clock;

  LineRateLimit(size_t linesPerWindow, Clock::duration window);

  // True when a line may be written at `now`; false counts it as left out.
  // A window starts with the first line after the last one ended.
  bool admit(Clock::time_point now);
  // The end of the window that `now` falls in (`now` when none is open).
  Clock::time_point windowEnd(Clock::time_point now) const;
  // The lines left out since the last call.
  size_t takeLeftOut();

 private:
  const size_t linesPerWindow_;
  const Clock::duration window_;
  Clock::time_point windowStart_{};
  size_t admitted_ = 0;
  size_t leftOut_ = 0;
};

}  // namespace platform
