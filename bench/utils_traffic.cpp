// The traffic library's costs: one sample (interface walk, the row and its
// previous sample in one transaction, the preferences' copy) with the syncs
// and bytes it writes, beside the sqlite3 shell's insert at
// synchronous=NORMAL and FULL; the two range queries over a table of
// 1,000,000 rows beside the same SQL run by the shell on the file; one report
// of a 300,000-row backlog; and a 20,000-row backlog sent from start-up to a
// clean exit with every sync counted.
#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <vector>
#include <memory>
#include <string>
#include <thread>

#include "DatabaseManager.h"
#include "FlowInfoDBModel.h"
#include "FlowStatisticModel.h"
#include "UserInfoManager.h"
#include "device/InterfaceList.h"
#include "foundation/Bundle.h"
#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "foundation/Preferences.h"
#include "foundation/Settings.h"
#include "testsupport/LocalServer.h"
#include "testsupport/TempDeviceRoot.h"

#include "SyncCount.h"

using bench::syncCalls;

namespace {

constexpr int kRows = 1000000;
constexpr int kBacklogRows = 300000;
constexpr double kStart = 1700000000;

// Bytes handed to write calls by this process so far ("wchar").
long long bytesWritten() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  return 0;
}

struct Device {
  testsupport::TempDeviceRoot root{"com.zandorveth.Brookmesh"};
  Device() {
    platform::Log::setQuiet(true);
    platform::Bundle::setMain(root.path());
    platform::Settings::set("interfaceServer", "");
    DatabaseManager::resetSharedInstance();
    DatabaseManager::shareInstance();
  }
};

// Rows one every 10 s from `start`, written apart from the library.
void fill(int rows, double start) {
  sqlite3* db = nullptr;
  sqlite3_open(DatabaseManager::databasePath().c_str(), &db);
  sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, FlowInfoDBModel::insertSql(), -1, &st, nullptr);
  for (int i = 0; i < rows; i++) {
    sqlite3_bind_int64(st, 1, i % 7);
    sqlite3_bind_int64(st, 2, i % 11);
    sqlite3_bind_int64(st, 3, i % 13);
    sqlite3_bind_int64(st, 4, i % 17);
    sqlite3_bind_double(st, 5, start + i * 10.0 + 0.25);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// Makes every row unreported again: the id cut-off in the file, and the
// time cut-off beside it.
void forgetReports() {
  sqlite3* db = nullptr;
  sqlite3_open(DatabaseManager::databasePath().c_str(), &db);
  sqlite3_exec(db, "update ReportCutoff set lastId = 0", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  platform::Preferences::standard()->remove("nLastCheckTimestamp");
}

Device& filledDevice() {
  static Device* device = [] {
    auto* d = new Device();
    fill(kRows, kStart);
    return d;
  }();
  return *device;
}

// One hour of rows in the middle of the table, the time range that the
// app's traffic module asks for.
const double kFrom = kStart + kRows * 5.0;
const double kTo = kFrom + 3600;

std::string bound(const char* fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

// Seconds the `sqlite3` shell takes per run of `sql` on the database file.
// The shell's own timer counts whole milliseconds, too coarse for these
// statements; instead two shell processes are timed from outside with a
// microsecond clock, one running `sql` n times and one 2n times, both after
// `setup`, and their difference divided by n: the start of the process, the
// open and the setup cancel out. The median of kShellPairs pairs, taken in
// turn so both sides see the same load. Output is written to /dev/null.
constexpr int kShellPairs = 5;

double shellProcessSeconds(const std::string& setup, const std::string& sql, int runs) {
  const std::string script = std::filesystem::temp_directory_path() / "brookmesh-bench-shell.sql";
  {
    std::ofstream out(script);
    out << setup << "\n";
    for (int i = 0; i < runs; ++i) out << sql << ";\n";
  }
  const std::string command = "sqlite3 '" + DatabaseManager::databasePath() + "' < '" + script + "' > /dev/null";
  auto t0 = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) std::abort();
  auto t1 = std::chrono::steady_clock::now();
  std::filesystem::remove(script);
  return std::chrono::duration<double>(t1 - t0).count();
}

double shellSecondsPerRun(const std::string& sql, int n, const std::string& setup = "") {
  std::vector<double> differences;
  for (int pair = 0; pair < kShellPairs; ++pair) {
    double once = shellProcessSeconds(setup, sql, n);
    double twice = shellProcessSeconds(setup, sql, 2 * n);
    differences.push_back((twice - once) / n);
  }
  std::sort(differences.begin(), differences.end());
  return differences[differences.size() / 2];
}

void runShell(benchmark::State& state, const std::string& sql, int n, const std::string& setup = "") {
  for (auto _ : state) state.SetIterationTime(shellSecondsPerRun(sql, n, setup));
}

// One hour of samples, one every 10 s: the WAL checkpoints that SQLite makes
// as the log grows fall inside it.
constexpr int kSamplesPerHour = 360;

void BM_OneSample(benchmark::State& state) {
  Device device;
  uint32_t counter = 0;
  platform::InterfaceList::setSource([&counter] {
    std::vector<platform::InterfaceEntry> list;
    for (const char* name : {"lo", "en0", "en1", "pdp_ip0", "pdp_ip1", "utun0"}) {
      platform::InterfaceEntry e;
      e.name = name;
      e.hasAddress = e.isLinkLevel = e.hasData = true;
      e.receivedBytes = counter += 1500;
      e.sentBytes = counter;
      list.push_back(e);
    }
    return std::optional(list);
  });
  auto sampler = std::make_shared<FlowStatisticModel>();
  sampler->checkFlow();  // the first sample of the file
  long syncsBefore = syncCalls;
  long long bytesBefore = bytesWritten();
  for (auto _ : state) sampler->checkFlow();
  state.counters["syncs_per_sample"] =
      benchmark::Counter(static_cast<double>(syncCalls - syncsBefore), benchmark::Counter::kAvgIterations);
  state.counters["bytes_written_per_sample"] =
      benchmark::Counter(static_cast<double>(bytesWritten() - bytesBefore), benchmark::Counter::kAvgIterations);
  platform::InterfaceList::setSource(nullptr);
}
BENCHMARK(BM_OneSample)->Unit(benchmark::kMicrosecond)->Iterations(kSamplesPerHour);

// The preferences' copy of the previous sample, which each report and a
// clean exit write (whole, to a temporary file synced and renamed over the
// old one, the folder synced after), no longer a part of each sample: 360
// writes with the counters of the four interfaces that BM_OneSample counts.
void BM_OneSample_PreferencesCopyOnly(benchmark::State& state) {
  Device device;
  InterfaceCounters counters;
  for (const char* name : {"en0", "en1", "pdp_ip0", "pdp_ip1"}) counters.set(name, 1500, 1500);
  auto record = std::make_shared<FlowStatInfo>();
  record->wIBytes = record->wOBytes = record->mIBytes = record->mOBytes = int64_t{3000};
  for (auto _ : state) {
    record->timestamp = platform::Date::now();
    FlowInfoDBModel::saveLastCheckInfo(record, counters);
  }
}
BENCHMARK(BM_OneSample_PreferencesCopyOnly)->Unit(benchmark::kMicrosecond)->Iterations(kSamplesPerHour);

// The anchors of one sample: the same insert by the `sqlite3` shell on a file
// like the sampler's (write-ahead log), one transaction each, at the
// sampler's synchronous=NORMAL and, beside it, at FULL (a sync per commit).
void shellInsert(benchmark::State& state, const char* synchronous, int n) {
  Device device;
  const std::string sql = "replace into FlowInfo (mOByte,mIByte,wOByte,wIByte,timestamp) values(1500,3000,4500,6000," +
                          bound("%f", kStart) + ")";
  runShell(state, sql, n, std::string("pragma journal_mode=WAL; pragma synchronous=") + synchronous + ";");
}
void BM_OneSample_Sqlite3ShellInsertNormal(benchmark::State& state) { shellInsert(state, "NORMAL", 2000); }
BENCHMARK(BM_OneSample_Sqlite3ShellInsertNormal)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
void BM_OneSample_Sqlite3ShellInsertFull(benchmark::State& state) { shellInsert(state, "FULL", 200); }
BENCHMARK(BM_OneSample_Sqlite3ShellInsertFull)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

void BM_GetData(benchmark::State& state) {
  filledDevice();
  FlowInfoDBModel model;
  for (auto _ : state) {
    auto rows = model.getData({bound("timestamp > %f", kFrom), bound("timestamp < %f", kTo)}, {});
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_GetData)->Unit(benchmark::kMillisecond);

void BM_GetData_Sqlite3Shell(benchmark::State& state) {
  filledDevice();
  std::string sql = "select * from FlowInfo where (" + bound("timestamp > %f", kFrom) + " and " +
                    bound("timestamp < %f", kTo) + ") order by timestamp asc ";
  runShell(state, sql, 200);
}
BENCHMARK(BM_GetData_Sqlite3Shell)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The full scan that the query was before the index, in the same shell.
void BM_GetData_Sqlite3ShellFullScan(benchmark::State& state) {
  filledDevice();
  std::string sql = "select * from FlowInfo not indexed where (" + bound("timestamp > %f", kFrom) + " and " +
                    bound("timestamp < %f", kTo) + ") order by timestamp asc ";
  runShell(state, sql, 3);
}
BENCHMARK(BM_GetData_Sqlite3ShellFullScan)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LoadFlowCount(benchmark::State& state) {
  filledDevice();
  FlowInfoDBModel model;
  for (auto _ : state) {
    model.loadFlowCount(kFrom, kTo, [](double total, double first) { benchmark::DoNotOptimize(total + first); });
  }
}
BENCHMARK(BM_LoadFlowCount)->Unit(benchmark::kMillisecond);

std::string countSql(const char* notIndexed) {
  std::string range = " where " + bound(" timestamp > %f ", kFrom) + " and " + bound(" timestamp < %f", kTo);
  return std::string("select sum(mOByte + mIByte) from FlowInfo ") + notIndexed + range +
         "; select timestamp from FlowInfo " + notIndexed + range + " order by timestamp asc limit 0,1 ";
}

void BM_LoadFlowCount_Sqlite3Shell(benchmark::State& state) {
  filledDevice();
  runShell(state, countSql(""), 1000);
}
BENCHMARK(BM_LoadFlowCount_Sqlite3Shell)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LoadFlowCount_Sqlite3ShellFullScan(benchmark::State& state) {
  filledDevice();
  runShell(state, countSql("not indexed"), 3);
}
BENCHMARK(BM_LoadFlowCount_Sqlite3ShellFullScan)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Answers every report, counting the reports and the rows they carry.
void answerReports(testsupport::LocalServer& server, std::atomic<long>& received, std::atomic<long>& reports) {
  server.server().Post("/interface.php", [received = &received, reports = &reports](const httplib::Request& req,
                                                                                    httplib::Response& res) {
    long rows = 0;
    for (size_t at = req.body.find("lastCheckTimeStamp"); at != std::string::npos;
         at = req.body.find("lastCheckTimeStamp", at + 1)) {
      rows++;
    }
    *received += rows;
    ++*reports;
    res.set_content("{\"data\":{}}", "application/json");
  });
}

// One report tick over a backlog of 300,000 rows (about 35 days): how long
// the calling (main) thread is held, and how long until the server holds
// every row; beside them the shell's reads of one page and of every row.
void BM_ReportOfABacklog(benchmark::State& state) {
  Device device;
  const double now = platform::Clock::now();
  fill(kBacklogRows, now - kBacklogRows * 10.0 - 60);
  std::atomic<long> received{0};
  std::atomic<long> reports{0};
  testsupport::LocalServer server;
  answerReports(server, received, reports);
  server.start();
  platform::Settings::set("interfaceServer", server.url());
  auto sampler = std::make_shared<FlowStatisticModel>();
  double heldMs = 0, drainMs = 0;
  long syncs = 0;
  for (auto _ : state) {
    forgetReports();
    long syncsBefore = syncCalls;
    received = 0;
    reports = 0;
    auto t0 = std::chrono::steady_clock::now();
    sampler->getFlowInfos();
    auto t1 = std::chrono::steady_clock::now();
    while (received < kBacklogRows || sampler->isUploading()) {
      if (std::chrono::steady_clock::now() - t0 > std::chrono::minutes(5)) std::abort();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto t2 = std::chrono::steady_clock::now();
    syncs += syncCalls - syncsBefore;
    heldMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
    drainMs += std::chrono::duration<double, std::milli>(t2 - t0).count();
  }
  double n = static_cast<double>(state.iterations());
  state.counters["caller_held_ms"] = heldMs / n;
  state.counters["all_rows_at_server_ms"] = drainMs / n;
  state.counters["reports"] = static_cast<double>(reports);
  state.counters["syncs"] = static_cast<double>(syncs) / n;
  // The anchors: one page of rows after a row id, and every row, read by the
  // `sqlite3` shell from the same file inside its own timer.
  state.counters["shell_page_ms"] =
      shellSecondsPerRun("select * from FlowInfo where id > 0 order by id limit 2000", 50) * 1000;
  state.counters["shell_all_rows_ms"] = shellSecondsPerRun("select * from FlowInfo where id > 0 order by id", 2) * 1000;
  server.stop();
}
BENCHMARK(BM_ReportOfABacklog)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A backlog of 20,000 rows sent at 2,000 rows a report, on a root that an
// earlier launch left holding it: from the library's start-up (opening the
// file, its tables) through every report to the checkpoint of a clean exit.
// `syncs` counts every sync of the process in that span.
constexpr int kDrainRows = 20000;

void BM_DrainOfABacklog(benchmark::State& state) {
  testsupport::LocalServer server;
  std::atomic<long> received{0};
  std::atomic<long> reports{0};
  answerReports(server, received, reports);
  server.start();
  long syncs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto device = std::make_unique<Device>();
    fill(kDrainRows, platform::Clock::now() - kDrainRows * 10.0 - 60);
    UserInfoManager::deviceId();  // made by the earlier launch
    DatabaseManager::resetSharedInstance();  // which ended there
    platform::Settings::set("interfaceServer", server.url());
    platform::Settings::set("maxReportRows", 2000);
    received = 0;
    reports = 0;
    auto sampler = std::make_shared<FlowStatisticModel>();
    state.ResumeTiming();

    long syncsBefore = syncCalls;
    auto t0 = std::chrono::steady_clock::now();
    DatabaseManager::shareInstance();
    sampler->getFlowInfos();
    while (received < kDrainRows || sampler->isReportInFlight()) {
      if (std::chrono::steady_clock::now() - t0 > std::chrono::minutes(5)) std::abort();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    DatabaseManager::checkpointSharedInstance();
    syncs += syncCalls - syncsBefore;

    state.PauseTiming();
    platform::Settings::set("maxReportRows", platform::Value());
    device.reset();
    state.ResumeTiming();
  }
  double n = static_cast<double>(state.iterations());
  state.counters["syncs"] = static_cast<double>(syncs) / n;
  state.counters["reports"] = static_cast<double>(reports);
  server.stop();
}
BENCHMARK(BM_DrainOfABacklog)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
