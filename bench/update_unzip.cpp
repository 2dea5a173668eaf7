// The updater's unpacking: a 100 MiB archive of many deflated files,
// extracted by unzipFile() (into the staging folder, then moved into the
// cache folder) up to code 9, beside `unzip -o` of the same archive.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "UpdateRecorder.h"
#include "XQUpdateUtils.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "ios/Brookmesh/tests/XQUpdateUtilsTestSupport.h"
#include "testsupport/TempDeviceRoot.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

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

using Recorder = UpdateRecorder;

void BM_Unzip(benchmark::State& state) {
  platform::Log::setQuiet(true);
  testsupport::TempDeviceRoot root;
  const std::string archive = writeManyFileArchive(root.path() + "/bundle.zip");
  const double archiveMiB = static_cast<double>(fs::file_size(archive)) / (1 << 20);
  const std::string cache = XQUpdateUtils::cachePath();

  XQUpdateUtils updater;
  Recorder recorder;
  updater.setDelegate(&recorder);
  double ours = 0;
  for (auto _ : state) {
    fs::remove_all(cache + "/assets");
    fs::remove(cache + "/main.jsbundle");
    recorder.clear();
    const auto start = Clock::now();
    updater.unzipFile(archive);
    platform::RunLoop::main().runUntil([&] { return recorder.last() >= 8; }, 600);
    const double elapsed = secondsSince(start);
    if (recorder.last() != 9) state.SkipWithError("the unpacking failed");
    ours += elapsed;
    state.SetIterationTime(elapsed);
  }

  double theirs = 0;
  const std::string target = root.path() + "/unzipped";
  for (int64_t i = 0; i < state.iterations(); ++i) {
    fs::remove_all(target);
    const auto start = Clock::now();
    if (std::system(("unzip -o -q " + archive + " -d " + target).c_str()) != 0) state.SkipWithError("unzip failed");
    theirs += secondsSince(start);
  }
  state.counters["archive_MiB"] = archiveMiB;
  state.counters["ours_MiBps"] = archiveMiB * state.iterations() / ours;
  state.counters["unzip_MiBps"] = archiveMiB * state.iterations() / theirs;
  state.counters["ratio"] = theirs / ours;
}

BENCHMARK(BM_Unzip)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
