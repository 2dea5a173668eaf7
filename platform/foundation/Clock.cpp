#include "Clock.h"

#include <atomic>
#include <chrono>
#include <mutex>

#include "RunLoop.h"

namespace platform {

namespace {
std::atomic<bool> manual{false};
std::atomic<double> manualNow{0};
}  // namespace

double Clock::now() {
  if (manual) return manualNow;
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(since).count();
}

void Clock::useManual(double secondsSince1970) {
  manualNow = secondsSince1970;
  manual = true;
}

void Clock::advance(double seconds) {
  double expected = manualNow.load();
  while (!manualNow.compare_exchange_weak(expected, expected + seconds)) {
  }
  RunLoop::main().wake();
}

void Clock::useReal() { manual = false; }

bool Clock::isManual() { return manual; }

}  // namespace platform
