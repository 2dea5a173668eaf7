// The updater's unpacking and the transfer that applies it, with a 100 MiB
// archive of many deflated files. BM_Unzip runs unzipFile() (extraction into
// the staging folder, one flush, the moves into the waiting place) up to
// code 9, and after each run `unzip -o` of the same archive into a fresh
// folder, so both see the same load. BM_Transfer applies the waiting bundle
// over the assets of the previous one. Both count the syncs they issue.
#include <sys/syscall.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "UpdateRecorder.h"
#include "updater/XQUpdateUtils.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "updater/tests/XQUpdateUtilsTestSupport.h"
#include "testsupport/TempDeviceRoot.h"

#include "SyncCount.h"

using bench::syncCalls;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double loadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

// About 100 MiB of archive: 900 files of 200 KiB drawn from 16 symbols,
// which deflate to about half, in 20 folders under "assets".
std::string writeManyFileArchive(const std::string& path) {
  std::vector<updatetest::ZipEntry> entries;
  entries.push_back({"main.jsbundle", "console.log('bench');"});
  std::mt19937_64 random(7);
  for (int i = 0; i < 900; ++i) {
    std::string content(200 * 1024, '\0');
    for (size_t j = 0; j < content.size(); j += 16) {
      uint64_t word = random();
      for (size_t k = 0; k < 16 && j + k < content.size(); ++k, word >>= 4) content[j + k] = "abcdefghijklmnop"[word & 0xf];
    }
    entries.push_back({"assets/group" + std::to_string(i % 20) + "/file" + std::to_string(i) + ".bin", content});
  }
  updatetest::writeZip(path, entries);
  return path;
}

// Unpacks the archive to code 9; false when it failed.
bool unpack(XQUpdateUtils& updater, UpdateRecorder& recorder, const std::string& archive) {
  recorder.clear();
  updater.unzipFile(archive);
  platform::RunLoop::main().runUntil([&] { return recorder.last() >= 8; }, 600);
  return recorder.last() == 9;
}

void BM_Unzip(benchmark::State& state) {
  platform::Log::setQuiet(true);
  testsupport::TempDeviceRoot root;
  const std::string archive = writeManyFileArchive(root.path() + "/bundle.zip");
  const double archiveMiB = static_cast<double>(fs::file_size(archive)) / (1 << 20);
  const std::string cache = XQUpdateUtils::cachePath();
  const std::string target = root.path() + "/unzipped";
  const double loadBefore = loadAverage();

  XQUpdateUtils updater;
  UpdateRecorder recorder;
  updater.setDelegate(&recorder);
  double ours = 0;
  double theirs = 0;
  long syncs = 0;
  for (auto _ : state) {
    fs::remove_all(cache + "/main.jsbundle.assets");
    fs::remove(cache + "/main.jsbundle");
    const long syncsBefore = syncCalls.load();
    const auto start = Clock::now();
    if (!unpack(updater, recorder, archive)) state.SkipWithError("the unpacking failed");
    const double elapsed = secondsSince(start);
    syncs += syncCalls.load() - syncsBefore;
    ours += elapsed;
    state.SetIterationTime(elapsed);

    fs::remove_all(target);
    const auto unzipStart = Clock::now();
    if (std::system(("unzip -o -q " + archive + " -d " + target).c_str()) != 0) state.SkipWithError("unzip failed");
    theirs += secondsSince(unzipStart);
  }
  state.counters["archive_MiB"] = archiveMiB;
  state.counters["ours_MiBps"] = archiveMiB * state.iterations() / ours;
  state.counters["unzip_MiBps"] = archiveMiB * state.iterations() / theirs;
  state.counters["ratio"] = theirs / ours;
  state.counters["syncs_per_unpack"] = static_cast<double>(syncs) / state.iterations();
  state.counters["load_before"] = loadBefore;
  state.counters["load_after"] = loadAverage();
}

void BM_Transfer(benchmark::State& state) {
  platform::Log::setQuiet(true);
  testsupport::TempDeviceRoot root;
  const std::string archive = writeManyFileArchive(root.path() + "/bundle.zip");
  XQUpdateUtils updater;
  UpdateRecorder recorder;
  updater.setDelegate(&recorder);
  long syncs = 0;
  for (auto _ : state) {
    if (!unpack(updater, recorder, archive)) state.SkipWithError("the unpacking failed");
    const long syncsBefore = syncCalls.load();
    const auto start = Clock::now();
    if (!updater.transfer()) state.SkipWithError("the transfer failed");
    state.SetIterationTime(secondsSince(start));
    syncs += syncCalls.load() - syncsBefore;
  }
  state.counters["files"] = 900;
  state.counters["syncs_per_transfer"] = static_cast<double>(syncs) / state.iterations();
  state.counters["load"] = loadAverage();
}

BENCHMARK(BM_Unzip)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Transfer)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
