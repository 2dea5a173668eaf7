// The script storage's writes: what one costs, and how often the group
// commit syncs while a script writes without pause. See bench/README.md.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "crypto/Sha256.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "script/StorageQuota.h"
#include "testsupport/TempDeviceRoot.h"

#include "SyncCount.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kWriting = std::chrono::seconds(5);
constexpr int kKeys = 100;
const std::string kValue(100, 'v');

std::string keyOf(long i) { return "key-" + std::to_string(i % kKeys); }

// Writes through the storage's quota, without pause, for kWriting; then the
// writes are flushed, and a second of idling follows.
void BM_StorageWrites(benchmark::State& state) {
  testsupport::TempDeviceRoot root;
  platform::Log::setQuiet(true);
  auto quota = platform::StorageQuota::forFolder(root.path() + "/ScriptStorage");
  quota->write("first", "made");  // the file, its log and the first sync
  quota->store().flush();
  long writes = 0;
  double seconds = 0;
  long syncs = 0;
  for (auto _ : state) {
    const long syncsBefore = bench::syncCalls;
    const auto start = Clock::now();
    while (Clock::now() - start < kWriting) {
      if (quota->write(keyOf(writes), kValue) != platform::StorageQuota::Outcome::Done) state.SkipWithError("refused");
      ++writes;
    }
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    quota->store().flush();
    syncs = bench::syncCalls - syncsBefore;
  }
  const long syncsBeforeIdle = bench::syncCalls;
  const auto idleStart = Clock::now();
  while (Clock::now() - idleStart < std::chrono::seconds(1)) quota->store().flush();
  state.counters["us_per_write"] = 1e6 * seconds / static_cast<double>(writes);
  state.counters["syncs_per_second"] = static_cast<double>(syncs) / seconds;
  state.counters["syncs_idle"] = static_cast<double>(bench::syncCalls - syncsBeforeIdle);
}
BENCHMARK(BM_StorageWrites)->Iterations(1)->Unit(benchmark::kMillisecond);

// The anchor: the write an earlier release made for each value, a file per
// key written to a temporary file and renamed into place, without a sync.
void BM_StorageWrites_FilePerKey(benchmark::State& state) {
  testsupport::TempDeviceRoot root;
  const std::string folder = root.path() + "/ScriptStorage";
  (void)platform::Files::makeFoldersDurably(folder);
  long writes = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    while (Clock::now() - start < kWriting) {
      if (!platform::Files::writeAtomically(folder + "/" + platform::Sha256::hexLower(keyOf(writes)), kValue)) {
        state.SkipWithError("not written");
      }
      ++writes;
    }
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
  }
  state.counters["us_per_write"] = 1e6 * seconds / static_cast<double>(writes);
}
BENCHMARK(BM_StorageWrites_FilePerKey)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
