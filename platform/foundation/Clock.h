// Clock: where the process reads the time. Real by default; a test can switch
// the process to a manual clock and move it, so that timers fire without
// waiting (RunLoop reads the same clock).
#pragma once

namespace platform {

class Clock {
 public:
  // Seconds since 1970 of the current clock.
  static double now();

  // Switches to a manual clock standing at `secondsSince1970`.
  static void useManual(double secondsSince1970);
  // Moves the manual clock forward and wakes the run loops, so that timers
  // due by then fire at their next turn.
  static void advance(double seconds);
  // Back to the real clock.
  static void useReal();
  static bool isManual();
};

}  // namespace platform
