// A backlog larger than one report: the row limit, how the rows are split
// between reports, and a cut-off that cannot be stored while another process
// holds the write lock. Each row goes out once, in order.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdint>

#include "ReportFixture.h"
#include "database/Database.h"
#include "database/DatabaseQueue.h"
#include "testsupport/LogCapture.h"

using platform::Value;

TEST_F(ReportTest, ABacklogLargerThanMaxReportRowsDrainsInOrderEachRowOnce) {
  platform::Settings::set("maxReportRows", 250);
  const int kRows = 600;
  std::string sql = "begin;";
  for (int i = 0; i < kRows; i++) sql += insertSql(0, 0, 0, i, now_ - kRows + i + 0.5);
  execSql(DatabaseManager::databasePath(), sql + "commit;");

  sampler_->getFlowInfos();
  ASSERT_TRUE(waitFor([&] { return requestCount() == 3 && !sampler_->isReportInFlight(); }));
  std::vector<double> sent;
  std::vector<size_t> sizes;
  for (const auto& wifi : everyReportedWifi()) {
    sizes.push_back(wifi.size());
    sent.insert(sent.end(), wifi.begin(), wifi.end());
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{250, 250, 100})) << "no empty report after the last full one";
  ASSERT_EQ(sent.size(), static_cast<size_t>(kRows));
  for (int i = 0; i < kRows; i++) EXPECT_EQ(sent[i], i) << "row " << i;
  EXPECT_EQ(cutoff(), now_ - 0.5);
}

TEST_F(ReportTest, RowsOfOneTimeSplitBetweenReportsAreEachSentOnce) {
  platform::Settings::set("maxReportRows", 3);
  const double times[] = {1.5, 2.5, 3.5, 3.5, 4.5};
  for (int i = 0; i < 5; i++) insertRow(0, 0, 0, i + 1, now_ - 100 + times[i]);
  sampler_->getFlowInfos();
  ASSERT_TRUE(waitFor([&] { return requestCount() == 2 && !sampler_->isReportInFlight(); }));
  EXPECT_EQ(everyReportedWifi(), (std::vector<std::vector<double>>{{1, 2, 3}, {4, 5}}));
}

TEST_F(ReportTest, MaxReportRowsSetting) {
  struct Case {
    Value setting;
    int64_t rows;
    bool logged;  // one log line says the value is out of range or not a whole number above zero
  } cases[] = {{Value(), 2000, false},
               {Value(300), 300, false},
               {Value("450"), 450, false},
               {Value(0), 2000, true},
               {Value(-5), 2000, true},
               {Value("many"), 2000, true},
               {Value(1), 1, false},
               {Value(100000), 100000, false},
               {Value(100001), 100000, true},
               {Value(INT64_MAX), 100000, true},
               {Value(1e30), 100000, true},
               {Value("99999999999999999999999"), 100000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting.description());
    platform::Settings::set("maxReportRows", c.setting);
    testsupport::LogCapture log;
    EXPECT_EQ(FlowStatisticModel::maxReportRows(), c.rows);
    EXPECT_EQ(FlowStatisticModel::maxReportRows(), c.rows);
    EXPECT_EQ(log.count("Setting maxReportRows"), c.logged ? 1 : 0);
  }
}

// The largest limit the wrapper can be asked for takes every row.
TEST_F(ReportTest, LargestRowLimitTakesEveryRow) {
  for (int i = 1; i <= 3; i++) insertRow(0, 0, 0, i, now_ - 10 + i);
  FlowInfoDBModel model;
  auto batch = model.loadUnreported(INT64_MAX);
  EXPECT_EQ(batch.rows.size(), 3u);
  EXPECT_FALSE(batch.more);
}

// While another process holds the write lock, an answered cut-off cannot be
// stored: it is kept in memory, so no row goes out twice, and reports wait
// for the report timer instead of following each other at once.
TEST_F(ReportTest, AWriteLockHeldAcrossTwoReportsSendsEachRowOnce) {
  for (int i = 1; i <= 3; i++) insertRow(0, 0, 0, i, now_ - 10 + i);
  platform::Settings::set("maxReportRows", 2);
  DatabaseManager::shareInstance()->queue()->inDatabase([](platform::Database& db) { db.setBusyRetryTimeout(0.05); });
  sqlite3* locker = nullptr;
  ASSERT_EQ(sqlite3_open(DatabaseManager::databasePath().c_str(), &locker), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(locker, "begin immediate", nullptr, nullptr, nullptr), SQLITE_OK);

  testsupport::LogCapture log;
  report();
  ASSERT_TRUE(waitFor([&] { return !sampler_->isReportInFlight(); }));
  EXPECT_EQ(requestCount(), 1u) << "a full report whose cut-off was refused is not followed at once";
  EXPECT_EQ(reportedWifi(), (std::vector<double>{1, 2}));
  EXPECT_EQ(log.count("could not be stored"), 1);

  report();
  ASSERT_TRUE(waitFor([&] { return !sampler_->isReportInFlight(); }));
  EXPECT_EQ(requestCount(), 2u);
  EXPECT_EQ(reportedWifi(), (std::vector<double>{3}));

  sqlite3_exec(locker, "commit", nullptr, nullptr, nullptr);
  sqlite3_close(locker);
  report();
  EXPECT_TRUE(reportedWifi().empty()) << "every row was sent once";
  EXPECT_EQ(log.count("report cut-off (row 3) stored"), 1);
}
