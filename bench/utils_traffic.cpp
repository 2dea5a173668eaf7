// The traffic library's costs: one sample (interface walk, insert, previous
// sample written with a persist), and the two range queries over a table of
// 1,000,000 rows beside the same SQL run by the sqlite3 shell on the file.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "DatabaseManager.h"
#include "FlowInfoDBModel.h"
#include "FlowStatisticModel.h"
#include "device/InterfaceList.h"
#include "foundation/Bundle.h"
#include "foundation/Log.h"
#include "foundation/Settings.h"
#include "testsupport/TempDeviceRoot.h"

namespace {

constexpr int kRows = 1000000;
constexpr double kStart = 1700000000;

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

Device& filledDevice() {
  static Device* device = [] {
    auto* d = new Device();
    sqlite3* db = nullptr;
    sqlite3_open(DatabaseManager::databasePath().c_str(), &db);
    sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, FlowInfoDBModel::insertSql(), -1, &st, nullptr);
    for (int i = 0; i < kRows; i++) {
      sqlite3_bind_int64(st, 1, i % 7);
      sqlite3_bind_int64(st, 2, i % 11);
      sqlite3_bind_int64(st, 3, i % 13);
      sqlite3_bind_int64(st, 4, i % 17);
      sqlite3_bind_double(st, 5, kStart + i * 10.0 + 0.25);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return d;
  }();
  return *device;
}

// One hour of rows in the middle of the table, as the report asks for it.
const double kFrom = kStart + kRows * 5.0;
const double kTo = kFrom + 3600;

std::string bound(const char* fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

void runShell(const std::string& sql) {
  std::string command = "sqlite3 '" + DatabaseManager::databasePath() + "' \"" + sql + "\" > /dev/null";
  if (std::system(command.c_str()) != 0) std::abort();
}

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
  for (auto _ : state) sampler->checkFlow();
  platform::InterfaceList::setSource(nullptr);
}
BENCHMARK(BM_OneSample)->Unit(benchmark::kMicrosecond);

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
  for (auto _ : state) runShell(sql);
}
BENCHMARK(BM_GetData_Sqlite3Shell)->Unit(benchmark::kMillisecond);

void BM_LoadFlowCount(benchmark::State& state) {
  filledDevice();
  FlowInfoDBModel model;
  for (auto _ : state) {
    model.loadFlowCount(kFrom, kTo, [](double total, double first) { benchmark::DoNotOptimize(total + first); });
  }
}
BENCHMARK(BM_LoadFlowCount)->Unit(benchmark::kMillisecond);

void BM_LoadFlowCount_Sqlite3Shell(benchmark::State& state) {
  filledDevice();
  std::string range = " where " + bound(" timestamp > %f ", kFrom) + " and " + bound(" timestamp < %f", kTo);
  std::string sql = "select sum(mOByte + mIByte) from FlowInfo " + range + "; select timestamp from FlowInfo " +
                    range + " order by timestamp asc limit 0,1 ";
  for (auto _ : state) runShell(sql);
}
BENCHMARK(BM_LoadFlowCount_Sqlite3Shell)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
