// The updater's unpacking and the transfer that applies it, with archives of
// about 100 MiB of deflated files. BM_Unzip/<files> runs unzipFile()
// (extraction into the staging folder, one flush, the moves into the
// waiting place) up to code 9, and in turn with it `unzip -o` of the same
// archive into a fresh folder followed by `sync -f` of that folder, so both
// are flushed and see the same load; both are given as median, minimum and
// maximum. BM_Transfer applies the waiting bundle over the assets of the
// previous one. Both count the syncs they issue, and the unpacking its
// mkdir calls.
#include <fcntl.h>
#include <sys/stat.h>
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
#include "foundation/Settings.h"
#include "updater/tests/XQUpdateUtilsTestSupport.h"
#include "testsupport/TempDeviceRoot.h"

#include "Spread.h"
#include "SyncCount.h"

using bench::syncCalls;

namespace {
std::atomic<long> mkdirCalls{0};
}

// Counts the process's mkdir calls, as SyncCount.h does its syncs.
extern "C" int mkdir(const char* path, mode_t mode) noexcept {
  ++mkdirCalls;
  return static_cast<int>(syscall(SYS_mkdirat, AT_FDCWD, path, mode));
}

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

// About 100 MiB of archive: 175 MiB of bytes drawn from 16 symbols, which
// deflate to about half, spread over `files` files in 20 folders under
// "assets".
std::string writeManyFileArchive(const std::string& path, int files) {
  constexpr size_t kTotalBytes = 900 * 200 * 1024;
  const size_t fileSize = kTotalBytes / static_cast<size_t>(files);
  std::vector<updatetest::ZipEntry> entries;
  entries.push_back({"main.jsbundle", "console.log('bench');"});
  std::mt19937_64 random(7);
  for (int i = 0; i < files; ++i) {
    std::string content(fileSize, '\0');
    for (size_t j = 0; j < content.size(); j += 16) {
      uint64_t word = random();
      for (size_t k = 0; k < 16 && j + k < content.size(); ++k, word >>= 4) content[j + k] = "abcdefghijklmnop"[word & 0xf];
    }
    entries.push_back({"assets/group" + std::to_string(i % 20) + "/file" + std::to_string(i) + ".bin", content});
  }
  updatetest::writeZip(path, entries);
  return path;
}

// Limits above the archives measured here.
void allowLargeArchives() {
  platform::Settings::reset();
  platform::Settings::set("maxBundleEntries", platform::Value(int64_t{100000}));
  platform::Settings::set("maxBundleUnpackedBytes", platform::Value(int64_t{1} << 30));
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
  const int files = static_cast<int>(state.range(0));
  testsupport::TempDeviceRoot root;
  allowLargeArchives();
  const std::string archive = writeManyFileArchive(root.path() + "/bundle.zip", files);
  const double archiveMiB = static_cast<double>(fs::file_size(archive)) / (1 << 20);
  const std::string cache = XQUpdateUtils::cachePath();
  const std::string target = root.path() + "/unzipped";
  const std::string anchor = "unzip -o -q " + archive + " -d " + target + " && sync -f " + target;
  const double loadBefore = loadAverage();

  XQUpdateUtils updater;
  UpdateRecorder recorder;
  updater.setDelegate(&recorder);
  bench::Spread ours;
  bench::Spread theirs;
  long syncs = 0;
  long mkdirs = 0;
  for (auto _ : state) {
    fs::remove_all(cache + "/main.jsbundle.assets");
    fs::remove(cache + "/main.jsbundle");
    const long syncsBefore = syncCalls.load();
    const long mkdirsBefore = mkdirCalls.load();
    const auto start = Clock::now();
    if (!unpack(updater, recorder, archive)) state.SkipWithError("the unpacking failed");
    const double elapsed = secondsSince(start);
    syncs += syncCalls.load() - syncsBefore;
    mkdirs += mkdirCalls.load() - mkdirsBefore;
    ours.add(elapsed * 1e3);
    state.SetIterationTime(elapsed);

    fs::remove_all(target);
    const auto unzipStart = Clock::now();
    if (std::system(anchor.c_str()) != 0) state.SkipWithError("unzip or sync failed");
    theirs.add(secondsSince(unzipStart) * 1e3);
  }
  state.counters["files"] = files;
  state.counters["archive_MiB"] = archiveMiB;
  ours.report(state, "ours_ms");
  theirs.report(state, "unzip_sync_ms");
  state.counters["syncs_per_unpack"] = static_cast<double>(syncs) / state.iterations();
  state.counters["mkdirs_per_unpack"] = static_cast<double>(mkdirs) / state.iterations();
  state.counters["load_before"] = loadBefore;
  state.counters["load_after"] = loadAverage();
}

void BM_Transfer(benchmark::State& state) {
  platform::Log::setQuiet(true);
  testsupport::TempDeviceRoot root;
  allowLargeArchives();
  const std::string archive = writeManyFileArchive(root.path() + "/bundle.zip", 900);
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

BENCHMARK(BM_Unzip)->Arg(100)->Arg(900)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
// Each file's metadata reaches the disk in the flush: many files take long.
BENCHMARK(BM_Unzip)->Arg(20000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Transfer)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
