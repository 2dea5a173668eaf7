// What a report carries: the envelope and its rows, and the cut-off that
// decides which rows the next report carries, also across a clock stepped
// back, a fresh database file and an upgrade from an older release.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "ReportFixture.h"
#include "UserInfoManager.h"
#include "testsupport/LogCapture.h"

using platform::Value;

TEST_F(ReportTest, EnvelopeAndRecords) {
  insertRow(1, 2, 30, 40, now_ - 100.5);
  insertRow(5, 5, 0, 0, now_ - 50);
  // Stamped later than now, as rows stored before the clock was stepped back
  // are: it goes all the same.
  insertRow(0, 0, 0, 0, now_ + 10);
  UserInfoManager::setUserInfo("user-9", "t", "i");
  report();

  httplib::Request req;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    req = requests_.back();
  }
  EXPECT_EQ(req.get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(req.get_header_value("Accept"), "application/json");

  Value envelope = lastEnvelope();
  EXPECT_EQ(envelope.dictionary().size(), 7u);
  EXPECT_EQ(envelope["version"], Value("1.0"));
  EXPECT_EQ(envelope["caller"], Value("zub"));
  EXPECT_EQ(envelope["callee"], Value("zub"));
  EXPECT_EQ(envelope["password"], Value("7ac41e05"));
  EXPECT_EQ(envelope["eventId"], Value("100"));
  EXPECT_EQ(envelope["timestamp"], Value("2853121922"));
  EXPECT_EQ(envelope["interface"]["interfaceName"], Value("Meterwise_ReportMonitorRecord"));
  const Value& para = envelope["interface"]["para"];
  EXPECT_EQ(para["userId"], Value("user-9"));
  EXPECT_EQ(para["deviceId"], Value(UserInfoManager::deviceId()));
  EXPECT_EQ(para["platform"], Value("ios"));

  const Value& list = para["totalList"];
  ASSERT_EQ(list.array().size(), 3u);
  const Value& first = list.array()[0];
  EXPECT_EQ(first.dictionary().size(), 3u);
  EXPECT_EQ(first["lastCheckTimeStamp"], Value(platform::Date(now_ - 100.5).format("yyyy-MM-dd HH:mm:ss")));
  EXPECT_EQ(first["wifi"].doubleValue(), 70);
  EXPECT_EQ(first["mobile"].doubleValue(), 3);
  EXPECT_EQ(list.array()[1]["mobile"].doubleValue(), 10);
  EXPECT_EQ(cutoff(), now_ + 10) << "the newest row carried";
}

// A row's time past the year 9999 (a damaged file) is left out of its
// record, with a line, and moves no time cut-off.
TEST_F(ReportTest, ARowTimedOutsideTheCalendarGoesWithoutItsTime) {
  testsupport::LogCapture log;
  insertRow(0, 0, 0, 1, now_ - 100);
  insertRow(0, 0, 0, 2, 1e20);
  report();
  const Value envelope = lastEnvelope();
  const Value& list = envelope["interface"]["para"]["totalList"];
  ASSERT_EQ(list.array().size(), 2u);
  EXPECT_EQ(list.array()[0]["lastCheckTimeStamp"], Value(platform::Date(now_ - 100).format("yyyy-MM-dd HH:mm:ss")));
  EXPECT_FALSE(list.array()[1].has("lastCheckTimeStamp"));
  EXPECT_EQ(list.array()[1]["wifi"].doubleValue(), 2);
  EXPECT_EQ(log.count("FlowInfo row time 1e+20 is outside the years 1 to 9999; left out"), 1);
  EXPECT_EQ(cutoff(), now_ - 100);
}

TEST_F(ReportTest, EmptyReportIsStillSent) {
  report();
  EXPECT_TRUE(lastEnvelope()["interface"]["para"]["totalList"].isArray());
  EXPECT_TRUE(lastEnvelope()["interface"]["para"]["totalList"].array().empty());
  EXPECT_EQ(lastEnvelope()["interface"]["para"]["userId"], Value(""));
  EXPECT_EQ(cutoff(), 0) << "no row carried, so the cut-off stays";
}

TEST_F(ReportTest, RowsStampedBeforeTheCutoffAfterTheClockWasSteppedBackAreReportedOnce) {
  int64_t received = 1000;
  auto sample = [&](int64_t grown) {
    received += grown;
    interfaces_ = std::vector<platform::InterfaceEntry>{link("en0", static_cast<uint32_t>(received), 0)};
    sampler_->checkFlow();
    platform::Clock::advance(10);
  };
  sample(0);  // the first sample stores a row of zeros
  sample(1);
  report();
  EXPECT_EQ(reportedWifi(), (std::vector<double>{0, 1}));
  EXPECT_EQ(cutoff(), now_ + 10);

  // The new rows are stamped an hour before the rows already reported.
  platform::Clock::stepWall(-3600);
  for (int64_t grown : {2, 3, 4}) sample(grown);
  report();
  EXPECT_EQ(reportedWifi(), (std::vector<double>{2, 3, 4}));
  EXPECT_EQ(cutoff(), now_ + 10) << "the time cut-off does not move back";
  report();
  EXPECT_TRUE(reportedWifi().empty()) << "each row once";
}

// Row ids restart in a fresh file: the rows of the fresh file all go, also
// those whose ids and times lie below what the old file reported.
TEST_F(ReportTest, EveryRowOfAFreshDatabaseIsReported) {
  const std::string path = DatabaseManager::databasePath();
  struct Case {
    const char* what;
    std::function<void()> replace;
  } cases[] = {
      {"damaged file moved aside", [&] { damageTheFileBetweenLaunches(); }},
      {"one-time deletion",
       [&] {
         DatabaseManager::resetSharedInstance();
         execSql(path, "drop table ReportCutoff");  // as an older release made it
         platform::Preferences::standard()->remove("cleanOldData18");
         DatabaseManager::shareInstance();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (int i = 1; i <= 4; i++) insertRow(0, 0, 0, i, now_ - 10 + i);
    report();
    ASSERT_EQ(reportedWifi(), (std::vector<double>{1, 2, 3, 4}));
    c.replace();
    ASSERT_TRUE(readRows(path).empty());
    insertRow(0, 0, 0, 7, now_ - 100);
    insertRow(0, 0, 0, 8, now_ - 90);
    report();
    EXPECT_EQ(reportedWifi(), (std::vector<double>{7, 8}));
  }
}

TEST_F(ReportTest, AnAnswerForRowsOfAReplacedFileMovesNothingInTheFreshOne) {
  for (int i = 1; i <= 3; i++) insertRow(0, 0, 0, i, now_ - 10 + i);
  hold();
  sampler_->getFlowInfos();
  ASSERT_TRUE(waitFor([&] { return requestCount() == 1; }));

  damageTheFileBetweenLaunches();
  for (int i = 1; i <= 5; i++) insertRow(0, 0, 0, 10 + i, now_ + i);
  release();
  ASSERT_TRUE(waitFor([&] { return !sampler_->isReportInFlight(); }));

  report();
  EXPECT_EQ(reportedWifi(), (std::vector<double>{11, 12, 13, 14, 15}));
}

// A file stored by a release that kept only the time cut-off: the rows timed
// after it are the unreported ones, so the first report sends exactly those.
TEST_F(ReportTest, UpgradeFromATimeCutoffResendsNoRowAndSkipsNone) {
  const std::string path = DatabaseManager::databasePath();
  struct Case {
    const char* what;
    Value timeCutoff;
    std::vector<double> times;  // of rows with wifi 1, 2, ... in storing order
    std::vector<double> expected;
    const char* extraSql;
  } cases[] = {
      {"rows after the cut-off", Value(now_ - 50), {-100, -60, -50, -40, -10}, {4, 5}, ""},
      {"none after the cut-off", Value(now_ - 5), {-30, -20}, {}, ""},
      {"no cut-off yet", Value(), {-30, -20}, {1, 2}, ""},
      // One past the year 9999 is no time: taken as none, not as every row sent.
      {"a cut-off past the year 9999", Value(1e20), {-30, -20}, {1, 2}, ""},
      {"a row stored after a clock step back was never sent", Value(now_ - 50), {-100, -40, -70}, {2, 3}, ""},
      {"a cut-off table of another shape", Value(now_ - 50), {-100, -40}, {2},
       "create table ReportCutoff (lastId integer);"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DatabaseManager::resetSharedInstance();
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
    std::string sql = std::string("begin;") + DatabaseManager::createTableSql() + ";" + c.extraSql;
    for (size_t i = 0; i < c.times.size(); i++) sql += insertSql(0, 0, 0, i + 1, now_ + c.times[i]);
    execSql(path, sql + "commit;");
    platform::Preferences::standard()->set("nLastCheckTimestamp", c.timeCutoff);
    DatabaseManager::shareInstance();

    report();
    EXPECT_EQ(reportedWifi(), c.expected);
    insertRow(0, 0, 0, 9, now_ - 200);
    report();
    EXPECT_EQ(reportedWifi(), (std::vector<double>{9})) << "then each new row once";
  }
}

// The log is moved into the database file once a report leaves no rows
// waiting, not after each report of a backlog.
TEST_F(ReportTest, TheLogIsCheckpointedOnceTheBacklogIsSent) {
  const std::string path = DatabaseManager::databasePath();
  for (int i = 1; i <= 3; i++) insertRow(0, 0, 0, i, now_ - 10 + i);
  ReportCutoff::Batch first = FlowInfoDBModel().loadUnreported(2);
  ASSERT_TRUE(first.more && first.mark);
  ASSERT_TRUE(FlowInfoDBModel::markReported(*first.mark, false));
  EXPECT_GT(std::filesystem::file_size(path + "-wal"), 0u) << "rows wait: no checkpoint";

  report();
  EXPECT_EQ(reportedWifi(), (std::vector<double>{3}));
  EXPECT_EQ(std::filesystem::file_size(path + "-wal"), 0u);
}

// A root used by this release, then by another, then by this one again:
// each row is reported once. An earlier release keeps only the time cut-off
// and reports the rows timed after it; rows it reported count as answered.
// Rows stamped earlier by a clock set back while a release that kept the id
// cut-off ran are still sent.
TEST_F(ReportTest, OneCutoffAcrossReleases) {
  const std::string path = DatabaseManager::databasePath();
  auto prefs = platform::Preferences::standard();
  struct Case {
    const char* what;
    std::function<void()> meanwhile;
    std::vector<double> expected;
  } cases[] = {
      {"an earlier release reported two rows and stored one more",
       [&] {
         for (int i = 3; i <= 5; i++) insertRow(0, 0, 0, i, now_ - 100 + 10 * i);
         prefs->set(ReportCutoff::kTimeKey, now_ - 60);  // it reported 3 and 4
         insertRow(0, 0, 0, 6, now_ - 40);
       },
       {5, 6}},
      {"the clock was set back while this release ran",
       [&] {
         insertRow(0, 0, 0, 3, now_ - 300);
         insertRow(0, 0, 0, 4, now_ - 290);
       },
       {3, 4}},
      {"a release that kept the id cut-off without its time, with the clock set back",
       [&] {
         execSql(path, "alter table ReportCutoff drop column timeCutoff");
         insertRow(0, 0, 0, 3, now_ - 300);
       },
       {3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DatabaseManager::resetSharedInstance();
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
    prefs->remove(ReportCutoff::kTimeKey);
    DatabaseManager::shareInstance();
    insertRow(0, 0, 0, 1, now_ - 100);
    insertRow(0, 0, 0, 2, now_ - 90);
    report();
    ASSERT_EQ(reportedWifi(), (std::vector<double>{1, 2}));

    DatabaseManager::resetSharedInstance();
    c.meanwhile();
    DatabaseManager::shareInstance();
    report();
    EXPECT_EQ(reportedWifi(), c.expected);
    insertRow(0, 0, 0, 9, now_ - 500);
    report();
    EXPECT_EQ(reportedWifi(), (std::vector<double>{9})) << "then each new row once";
  }
}
