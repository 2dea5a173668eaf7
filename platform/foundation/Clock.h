// Clock: where the process reads the time. Two clocks: the wall clock, which
// stamps dates and may be stepped (by the user, by time synchronisation), and
// a monotonic clock that never steps, on which timers measure their
// intervals. Real by default; a test can switch the process to a manual pair
// and move it, so that timers fire without waiting (RunLoop reads the same
// clocks).
#pragma once

namespace platform {

class Clock {
 public:
  // Seconds since 1970 on the wall clock.
  static double now();
  // Seconds on the monotonic clock: only differences mean anything.
  static double monotonicNow();

  // Switches to a manual pair: the wall clock stands at `secondsSince1970`
  // and the monotonic clock at the same number.
  static void useManual(double secondsSince1970);
  // Moves both manual clocks forward and wakes the run loops, so that timers
  // due by then fire at their next turn.
  static void advance(double seconds);
  // Steps the manual wall clock alone (forward or back), as a clock change
  // does; timers keep their schedule.
  static void stepWall(double seconds);
  // Back to the real clocks.
  static void useReal();
  static bool isManual();
};

}  // namespace platform
