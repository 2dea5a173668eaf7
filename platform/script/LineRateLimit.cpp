/*
 * Lets through at most linesPerWindow_ lines in each window of time, counting the rest until
 * takeLeftOut() collects the count.
 */
#include "LineRateLimit.h"

namespace platform {

LineRateLimit::LineRateLimit(size_t linesPerWindow, Clock::duration window)
    : linesPerWindow_(linesPerWindow), window_(window) {}

bool LineRateLimit::admit(Clock::time_point now) {
  // With 5 lines a second, the sixth line in the same second is refused and counted; the first
  // line after the second ends opens a new window.
  if (admitted_ == 0 || now >= windowStart_ + window_) {
    windowStart_ = now;
    admitted_ = 0;
  }
  if (admitted_ < linesPerWindow_) {
    ++admitted_;
    return true;
  }
  ++leftOut_;
  return false;
}

LineRateLimit::Clock::time_point LineRateLimit::windowEnd(Clock::time_point now) const {
  if (admitted_ == 0 || now >= windowStart_ + window_) return now;
  return windowStart_ + window_;
}

size_t LineRateLimit::takeLeftOut() {
  size_t count = leftOut_;
  leftOut_ = 0;
  return count;
}

}  // namespace platform
