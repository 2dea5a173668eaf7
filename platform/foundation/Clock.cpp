/*
 * Serves the time from the system and steady clocks, or, after useManual, from two atomic values
 * that advance and stepWall move, each move waking the main run loop so waiting timers see it.
 */
#include "Clock.h"

#include <atomic>
#include <chrono>

#include "RunLoop.h"

namespace platform {

namespace {
std::atomic<bool> manual{false};
std::atomic<double> manualWall{0};
std::atomic<double> manualMonotonic{0};

// Atomic add by compare-exchange: a failed exchange reloads expected with the current value and
// retries, so concurrent advances all count.
void addTo(std::atomic<double>& clock, double seconds) {
  double expected = clock.load();
  while (!clock.compare_exchange_weak(expected, expected + seconds)) {
  }
}
}  // namespace

double Clock::now() {
  if (manual) return manualWall;
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(since).count();
}

double Clock::monotonicNow() {
  if (manual) return manualMonotonic;
  auto since = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration<double>(since).count();
}

void Clock::useManual(double secondsSince1970) {
  manualWall = secondsSince1970;
  manualMonotonic = secondsSince1970;
  // Stored after both values, so a reader that sees manual also sees them.
  manual = true;
}

void Clock::advance(double seconds) {
  addTo(manualWall, seconds);
  addTo(manualMonotonic, seconds);
  RunLoop::main().wake();
}

void Clock::stepWall(double seconds) {
  addTo(manualWall, seconds);
  RunLoop::main().wake();
}

void Clock::useReal() { manual = false; }

bool Clock::isManual() { return manual; }

}  // namespace platform
