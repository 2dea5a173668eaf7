// The cost of adding timers to a run loop that is not running: N one-shot
// timers added on top of a number already pending, beside a std::multimap
// that takes the same (fire date, sequence) keys with a reference to the
// same timers, timed in turn with the same clock in the same process.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "foundation/RunLoop.h"
#include "foundation/Timer.h"

#include "Spread.h"

namespace {

using platform::RunLoop;
using platform::Timer;
using Steady = std::chrono::steady_clock;
using Key = std::pair<double, uint64_t>;  // fire date, then the order of adding
using TimerMap = std::multimap<Key, std::shared_ptr<Timer>>;

double loadAverage() {
  double load = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  return load;
}

double secondsSince(Steady::time_point start) {
  return std::chrono::duration<double>(Steady::now() - start).count();
}

// Timers due between a second and an hour from now, in no order, as an
// app's timers come: each new one lands anywhere among those pending. The
// seed is fixed, so every run adds the same intervals.
std::vector<std::shared_ptr<Timer>> makeTimers(size_t count, std::mt19937_64& random) {
  std::uniform_real_distribution<double> interval(1.0, 3600.0);
  std::vector<std::shared_ptr<Timer>> timers;
  timers.reserve(count);
  for (size_t i = 0; i < count; ++i) timers.push_back(std::make_shared<Timer>(interval(random), false, [] {}));
  return timers;
}

// The keys the run loop gives the timers: their dates, and their places in
// the order of adding, the first at `firstOrder`.
std::vector<Key> keysOf(const std::vector<std::shared_ptr<Timer>>& timers, uint64_t firstOrder) {
  std::vector<Key> keys;
  keys.reserve(timers.size());
  for (size_t i = 0; i < timers.size(); ++i) keys.emplace_back(timers[i]->fireDate(), firstOrder + i);
  return keys;
}

double addToRunLoop(RunLoop& loop, const std::vector<std::shared_ptr<Timer>>& timers) {
  const auto start = Steady::now();
  for (const auto& timer : timers) loop.addTimer(timer);
  return secondsSince(start);
}

double insertIntoMap(TimerMap& map, const std::vector<Key>& keys, const std::vector<std::shared_ptr<Timer>>& timers) {
  const auto start = Steady::now();
  for (size_t i = 0; i < timers.size(); ++i) map.emplace(keys[i], timers[i]);
  return secondsSince(start);
}

struct RoundTimes {
  double runLoopSeconds = 0;
  double multimapSeconds = 0;
};

// One round makes its own timers (a timer joins one run loop only once) and
// a fresh loop and map with `pending` timers in each; then the run loop and
// the map take the same `added` timers, in the order given. Making, filling
// and freeing are not timed.
RoundTimes round(size_t pending, size_t added, bool runLoopFirst, std::mt19937_64& random) {
  const auto earlier = makeTimers(pending, random);
  const auto timers = makeTimers(added, random);
  const auto earlierKeys = keysOf(earlier, 0);
  const auto keys = keysOf(timers, pending);
  auto loop = std::make_unique<RunLoop>();
  TimerMap map;
  for (const auto& timer : earlier) loop->addTimer(timer);
  for (size_t i = 0; i < earlier.size(); ++i) map.emplace(earlierKeys[i], earlier[i]);
  RoundTimes times;
  if (runLoopFirst) {
    times.runLoopSeconds = addToRunLoop(*loop, timers);
    times.multimapSeconds = insertIntoMap(map, keys, timers);
  } else {
    times.multimapSeconds = insertIntoMap(map, keys, timers);
    times.runLoopSeconds = addToRunLoop(*loop, timers);
  }
  return times;
}

// Memory the process has once stays with it, and nothing is mapped apart;
// a block larger than a round needs (about 350 bytes a timer) is touched
// and freed first. So neither side waits for the kernel to map fresh pages,
// which on a loaded machine costs more than the adding itself and would
// fall on whichever side happened to grow the heap.
constexpr size_t kReservedBytesPerTimer = 512;

void reserveMemory(size_t timers) {
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
  const size_t bytes = timers * kReservedBytesPerTimer;
  void* block = std::malloc(bytes);
  if (block == nullptr) std::abort();
  std::memset(block, 1, bytes);
  benchmark::DoNotOptimize(block);
  benchmark::ClobberMemory();  // the compiler may not drop the touch
  std::free(block);
}

// The run loop and the map take turns at going first, so that neither
// always finds the timers just touched by the other.
void BM_AddTimers(benchmark::State& state) {
  const auto pending = static_cast<size_t>(state.range(0));
  const auto added = static_cast<size_t>(state.range(1));
  reserveMemory(pending + added);
  std::mt19937_64 random(20261215);
  round(pending, added, true, random);  // warm-up, not counted
  const double loadBefore = loadAverage();
  bench::Spread ours;
  bench::Spread multimap;
  bool runLoopFirst = true;
  for (auto _ : state) {
    const RoundTimes times = round(pending, added, runLoopFirst, random);
    runLoopFirst = !runLoopFirst;
    state.SetIterationTime(times.runLoopSeconds);
    ours.add(times.runLoopSeconds * 1e3);
    multimap.add(times.multimapSeconds * 1e3);
  }
  state.counters["pending"] = static_cast<double>(pending);
  state.counters["added"] = static_cast<double>(added);
  ours.report(state, "runloop_ms");
  multimap.report(state, "multimap_ms");
  state.counters["load_before"] = loadBefore;
  state.counters["load_after"] = loadAverage();
}

}  // namespace

BENCHMARK(BM_AddTimers)->Args({70000, 80000})->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddTimers)->Args({0, 1000000})->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
