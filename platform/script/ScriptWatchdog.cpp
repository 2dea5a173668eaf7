#include "ScriptWatchdog.h"

#include <unistd.h>

#include <cstdio>

#include "EngineExtras.h"
#include "EngineOptions.h"
#include "ScriptHeapSize.h"

namespace platform {

namespace {

// Statistics are taken again only after this many times what taking them
// cost, so that they hold the script back by a fifth at most.
constexpr int kMeasureSpacing = 4;

}  // namespace

ScriptWatchdog::ScriptWatchdog(JSContextGroupRef group, uint64_t heapLimitBytes,
                               const std::atomic<bool>& stopRequested)
    : group_(JSContextGroupRetain(group)), heapLimitBytes_(heapLimitBytes), stopRequested_(stopRequested) {
  arm();
}

ScriptWatchdog::~ScriptWatchdog() {
  JSContextGroupClearExecutionTimeLimit(group_);
  JSContextGroupRelease(group_);
}

void ScriptWatchdog::arm() {
  // Without polled traps the engine would reach the limit by a signal (see EngineOptions).
  if (EngineOptions::pollingTraps()) JSContextGroupSetExecutionTimeLimit(group_, kCheckInterval, &limitReached, this);
}

bool ScriptWatchdog::limitReached(JSContextRef context, void* data) {
  auto* watchdog = static_cast<ScriptWatchdog*>(data);
  if (watchdog->check(context) != Reason::None) return true;
  watchdog->arm();
  return false;
}

ScriptWatchdog::Reason ScriptWatchdog::check(JSContextRef context) {
  if (reason_ != Reason::None) return reason_;
  if (stopRequested_) {
    reason_ = Reason::Stopped;
  } else if (heapOverLimit(context)) {
    reason_ = Reason::HeapLimit;
  }
  return reason_;
}

ScriptWatchdog::Reason ScriptWatchdog::checkAtCall(JSContextRef context) {
  const Reason reason = check(context);
  if (reason != Reason::None && !endArmed_) {
    endArmed_ = true;
    JSContextGroupSetExecutionTimeLimit(group_, 0, &limitReached, this);
  }
  return reason;
}

bool ScriptWatchdog::heapOverLimit(JSContextRef context) {
  const auto start = std::chrono::steady_clock::now();
  if (start < nextMeasure_) return false;
  if (residentBytes() <= heapLimitBytes_) {
    // Half the interval, so that the watchdog's own calls are never skipped.
    nextMeasure_ = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(kCheckInterval / 2));
    return false;
  }
  // 0 when the engine's statistics give no size: ScriptHeapSize said so at start.
  heapBytes_ = ScriptHeapSize::measure(context);
  const auto end = std::chrono::steady_clock::now();
  nextMeasure_ = end + kMeasureSpacing * (end - start);
  return heapBytes_ > heapLimitBytes_;
}

uint64_t ScriptWatchdog::residentBytes() {
  // statm: total and resident size, in pages.
  FILE* statm = std::fopen("/proc/self/statm", "re");
  if (!statm) return UINT64_MAX;
  unsigned long long total = 0;
  unsigned long long resident = 0;
  const int read = std::fscanf(statm, "%llu %llu", &total, &resident);
  std::fclose(statm);
  if (read != 2) return UINT64_MAX;
  return resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace platform
