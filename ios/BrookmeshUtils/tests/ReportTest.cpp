/*
 * Tests the traffic report path of FlowStatisticModel against a local HTTP server. Rows put
 * straight into the FlowInfo table go out as records in a JSON envelope posted to /interface.php,
 * and the "nLastCheckTimestamp" preference (the time cut-off) moves only when an answer is
 * accepted. The fixture records every request under mutex_ and answers with the body, content
 * type, delay, status or hostile callback set at that moment; it can also hold every answer until
 * release(). Reports start on other threads, so tests start them with getFlowInfos and poll with
 * waitFor. SetUp fixes the wall clock at now_ unless a test switches to the real clocks.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "FlowStatisticModel.h"
#include "Rows.h"
#include "UserInfoManager.h"
#include "UtilsFixture.h"
#include "database/Database.h"
#include "database/DatabaseQueue.h"
#include "foundation/Json.h"
#include "foundation/Preferences.h"
#include "testsupport/EndlessAnswer.h"
#include "testsupport/LocalServer.h"
#include "testsupport/LogCapture.h"
#include "testsupport/PeakMemory.h"

using platform::Value;

namespace {

// Polls done every 5 ms and returns false once the deadline passes, so a stuck report fails an
// ASSERT instead of hanging the test. The deadline uses std::chrono::steady_clock, not
// platform::Clock, so a manual or stepped test clock does not change how long it waits.
bool waitFor(const std::function<bool()>& done, double seconds = 10) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

class ReportTest : public UtilsTest {
 protected:
  // Wall time in seconds since 1970 that the manual clock starts at; row times in the tests are
  // given relative to it.
  const double now_ = 1800000000.0;

  void SetUp() override {
    UtilsTest::SetUp();
    platform::Clock::useManual(now_);
    // Runs on the server's thread. The request is recorded before the hold is waited on, so
    // requestCount sees a held request. The settings are copied under the lock and the delay is
    // slept outside it, so a slow answer never blocks the test thread's setters.
    server_.server().Post("/interface.php", [this](const httplib::Request& req, httplib::Response& res) {
      std::string answer, type;
      double delay;
      int status;
      std::function<void(httplib::Response&)> hostile;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        requests_.push_back(req);
        // While held_ is set the handler blocks here; the wait gives up mutex_, so the test can
        // still count requests and call release.
        released_.wait(lock, [this] { return !held_; });
        answer = answer_;
        type = contentType_;
        delay = delay_;
        status = status_;
        hostile = hostileAnswer_;
      }
      if (delay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(delay));
      // A hostile answer replaces the status and body entirely.
      if (hostile) return hostile(res);
      res.status = status;
      res.set_content(answer, type.c_str());
    });
    // Counts hits on a second route, so a test can show a redirect's target was never contacted.
    server_.server().Post("/elsewhere", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++elsewhereRequests_;
      res.set_content("{\"data\":{}}", "application/json");
    });
    server_.start();
    platform::Settings::set("interfaceServer", server_.url());
    sampler_ = std::make_shared<FlowStatisticModel>();
    // Five seconds by default; one case lowers it so that a delayed answer comes too late.
    sampler_->setReportTimeout(5);
    DatabaseManager::shareInstance();
  }

  void TearDown() override {
    // Releases a held handler first, then waits for the model to finish its report before the
    // server stops under it.
    release();
    waitFor([this] { return !sampler_->isUploading() && !sampler_->isReportInFlight(); });
    server_.stop();
    UtilsTest::TearDown();
  }

  // Leaves status_ and hostileAnswer_ as they are.
  void answerWith(const std::string& body, const std::string& type = "application/json", double delay = 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = body;
    contentType_ = type;
    delay_ = delay;
  }

  // Writes the row straight into FlowInfo, bypassing the model. std::to_string prints six
  // decimals, so fractional times such as now_ - 100.5 survive.
  void insertRow(double mO, double mI, double wO, double wI, double time) {
    execSql(DatabaseManager::databasePath(),
            "insert into FlowInfo (mOByte,mIByte,wOByte,wIByte,timestamp) values (" + std::to_string(mO) + "," +
                std::to_string(mI) + "," + std::to_string(wO) + "," + std::to_string(wI) + "," +
                std::to_string(time) + ")");
  }

  // While held, the server takes requests but answers none.
  void hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = true;
  }

  // The flag is cleared under the lock and the waiters are woken after it is dropped.
  void release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held_ = false;
    }
    released_.notify_all();
  }

  size_t requestCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.size();
  }

  // Runs one report and waits until its answer has been handled.
  void report() {
    // Both conditions are needed: isUploading alone may already be false before the new request
    // has gone out.
    size_t before = requestCount();
    sampler_->getFlowInfos();
    ASSERT_TRUE(waitFor([&] { return requestCount() > before && !sampler_->isUploading(); }));
  }

  Value lastEnvelope() {
    std::lock_guard<std::mutex> lock(mutex_);
    // An unparseable body gives an empty Value, so later lookups find nothing and the expectations
    // fail.
    return platform::Json::parse(requests_.back().body).value_or(Value());
  }

  std::vector<double> reportedWifi() {
    std::vector<double> wifi;
    Value envelope = lastEnvelope();
    // Wi-Fi total of each record, in the order the report listed them.
    for (const Value& r : envelope["interface"]["para"]["totalList"].array()) wifi.push_back(r["wifi"].doubleValue());
    return wifi;
  }

  // Reads 0 when no cut-off has been stored yet, as EmptyReportIsStillSent checks.
  double cutoff() { return platform::Preferences::standard()->doubleValue("nLastCheckTimestamp"); }

  testsupport::LocalServer server_;
  std::shared_ptr<FlowStatisticModel> sampler_;
  std::mutex mutex_;
  std::vector<httplib::Request> requests_;
  std::string answer_ = "{\"data\":{}}";
  std::string contentType_ = "application/json";
  double delay_ = 0;
  int status_ = 200;
  // When set, answers in place of answer_.
  std::function<void(httplib::Response&)> hostileAnswer_;
  int elsewhereRequests_ = 0;
  bool held_ = false;
  std::condition_variable released_;
};

// Row one gives wifi 30 + 40 = 70 and mobile 1 + 2 = 3; row two gives mobile 5 + 5 = 10. Each
// record sums the two directions of one link type.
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
  // Exactly seven top-level keys, so any extra field fails the test.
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
  // The record carries the row's time as date text formatted by platform::Date, not the raw
  // seconds.
  EXPECT_EQ(first["lastCheckTimeStamp"], Value(platform::Date(now_ - 100.5).format("yyyy-MM-dd HH:mm:ss")));
  EXPECT_EQ(first["wifi"].doubleValue(), 70);
  EXPECT_EQ(first["mobile"].doubleValue(), 3);
  EXPECT_EQ(list.array()[1]["mobile"].doubleValue(), 10);
  EXPECT_EQ(cutoff(), now_ + 10) << "the newest row carried";
}

// With no rows a report still goes out, carrying an empty array and an empty userId when no user
// is set.
TEST_F(ReportTest, EmptyReportIsStillSent) {
  report();
  EXPECT_TRUE(lastEnvelope()["interface"]["para"]["totalList"].isArray());
  EXPECT_TRUE(lastEnvelope()["interface"]["para"]["totalList"].array().empty());
  EXPECT_EQ(lastEnvelope()["interface"]["para"]["userId"], Value(""));
  EXPECT_EQ(cutoff(), 0) << "no row carried, so the cut-off stays";
}

// Each case adds one row a second before the current time and reports it. On failure exactly one
// matching log line appears and the cut-off stays; on success no failure is logged and the cut-off
// takes the row's time.
TEST_F(ReportTest, TheCutoffMovesOnlyWhenTheServerAnswers) {
  struct Case {
    const char* what;
    std::string body;
    std::string type;
    double delay;
    double timeout;
    const char* logLine;  // nullptr: answered
  } cases[] = {
      {"data null counts as answered", "{\"data\":null}", "application/json", 0, 5, nullptr},
      {"no data", "{\"code\":500}", "application/json", 0, 5, "reportFlow failed with jsonDict:"},
      {"an array", "[1,2]", "application/json", 0, 5, "reportFlow failed with jsonDict:"},
      {"not JSON", "<html>error</html>", "text/html", 0, 5, "reportFlow failed with err:"},
      {"no answer in time", "{\"data\":1}", "application/json", 2, 0.3, "reportFlow failed with err:"},
  };
  // Tracks the manual clock, which moves an hour per case, so each case's row is newer than the
  // one before.
  double when = now_;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A row newer than the current cut-off, then a report.
    insertRow(0, 0, 0, 1, when - 1);
    double before = cutoff();
    answerWith(c.body, c.type, c.delay);
    sampler_->setReportTimeout(c.timeout);
    // Counts only the lines logged while this capture lives, so each case starts from zero.
    testsupport::LogCapture log;
    report();
    if (c.logLine) {
      EXPECT_EQ(log.count(c.logLine), 1);
      EXPECT_EQ(cutoff(), before);
    } else {
      EXPECT_EQ(log.count("reportFlow failed"), 0);
      EXPECT_EQ(cutoff(), when - 1);
    }
    when += 3600;
    platform::Clock::advance(3600);
  }
  // Every row not answered for goes with the next answered report, also the
  // one whose answer came too late although the server had stored it.
  answerWith("{\"data\":{}}");
  // Restores the timeout after the 0.3-second case.
  sampler_->setReportTimeout(5);
  report();
  EXPECT_EQ(reportedWifi().size(), 4u);
  EXPECT_EQ(cutoff(), when - 3600 - 1);
}

// The first report is answered after half a second. A second getFlowInfos while it is in flight
// only logs "is isUploading" and sends nothing; the catch-up report that follows the answer
// carries only row 8.
TEST_F(ReportTest, ATickWhileAReportIsInFlightIsMadeUpWhenItIsAnswered) {
  insertRow(0, 0, 0, 7, now_ - 10);
  answerWith("{\"data\":{}}", "application/json", 0.5);
  sampler_->getFlowInfos();
  ASSERT_TRUE(waitFor([&] { return requestCount() == 1; }));

  platform::Clock::advance(100);
  insertRow(0, 0, 0, 8, now_ + 50);
  testsupport::LogCapture log;
  sampler_->getFlowInfos();
  ASSERT_TRUE(waitFor([&] { return log.count("is isUploading") == 1; }));
  EXPECT_EQ(requestCount(), 1u);
  answerWith("{\"data\":{}}");
  ASSERT_TRUE(waitFor([&] { return requestCount() == 2 && !sampler_->isReportInFlight(); }));
  EXPECT_EQ(reportedWifi(), (std::vector<double>{8})) << "only the row that came after the first report";
  EXPECT_EQ(cutoff(), now_ + 50);
}

// Row i has wifi i and time now_ − 600 + i + 0.5, so time order and storing order agree. With a
// limit of 250, one getFlowInfos drains 250, 250 and 100 rows; the last row's time is now_ − 600 +
// 599 + 0.5 = now_ − 0.5.
TEST_F(ReportTest, ABacklogLargerThanMaxReportRowsDrainsInOrderEachRowOnce) {
  platform::Settings::set("maxReportRows", 250);
  const int kRows = 600;
  std::string sql = "begin;";
  for (int i = 0; i < kRows; i++) {
    sql += "insert into FlowInfo (mOByte,mIByte,wOByte,wIByte,timestamp) values (0,0,0," + std::to_string(i) + "," +
           std::to_string(now_ - kRows + i + 0.5) + ");";
  }
  // One transaction for all 600 inserts.
  execSql(DatabaseManager::databasePath(), sql + "commit;");

  sampler_->getFlowInfos();
  ASSERT_TRUE(waitFor([&] { return requestCount() == 3 && !sampler_->isReportInFlight(); }));
  std::vector<double> sent;
  std::vector<size_t> sizes;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& request : requests_) {
      Value envelope = platform::Json::parse(request.body).value_or(Value());
      const auto& list = envelope["interface"]["para"]["totalList"].array();
      sizes.push_back(list.size());
      for (const Value& r : list) sent.push_back(r["wifi"].doubleValue());
    }
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{250, 250, 100})) << "no empty report after the last full one";
  ASSERT_EQ(sent.size(), static_cast<size_t>(kRows));
  for (int i = 0; i < kRows; i++) EXPECT_EQ(sent[i], i) << "row " << i;
  EXPECT_EQ(cutoff(), now_ - 0.5);
}

// Rows 3 and 4 share the time 3.5 and the limit of 3 splits them. Row 4 still goes in the second
// report, so the cut-off cannot be the time alone.
TEST_F(ReportTest, RowsOfOneTimeSplitBetweenReportsAreEachSentOnce) {
  platform::Settings::set("maxReportRows", 3);
  const double times[] = {1.5, 2.5, 3.5, 3.5, 4.5};
  for (int i = 0; i < 5; i++) insertRow(0, 0, 0, i + 1, now_ - 100 + times[i]);
  sampler_->getFlowInfos();
  ASSERT_TRUE(waitFor([&] { return requestCount() == 2 && !sampler_->isReportInFlight(); }));
  std::vector<double> first;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Value envelope = platform::Json::parse(requests_.front().body).value_or(Value());
    for (const Value& r : envelope["interface"]["para"]["totalList"].array()) first.push_back(r["wifi"].doubleValue());
  }
  EXPECT_EQ(first, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(reportedWifi(), (std::vector<double>{4, 5}));
}

// Each sample raises en0's received counter by grown. The first sample stores zeros, so each row's
// wifi equals its growth. The second sample is taken at now_ + 10, which the first report's
// cut-off takes.
TEST_F(ReportTest, RowsStampedBeforeTheCutoffAfterTheClockWasSteppedBackAreReportedOnce) {
  int64_t received = 1000;
  auto sample = [&](int64_t grown) {
    received += grown;
    // interfaces_ is the list the sampler reads on its next checkFlow.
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
  // Each case reports four rows, replaces the file, then stores rows whose times (now_ − 100 and
  // now_ − 90) lie below those already reported; both new rows must still go out.
  const std::string path = DatabaseManager::databasePath();
  struct Case {
    const char* what;
    std::function<void()> replace;
  } cases[] = {
      {"damaged file moved aside",
       [&] {
         DatabaseManager::resetSharedInstance();
         // Truncating the closed file to 40 bytes leaves it too short to open as a database, so
         // the next shareInstance replaces it.
         std::filesystem::resize_file(path, 40);
         DatabaseManager::shareInstance();
       }},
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
    // The new file holds no rows before the new inserts.
    ASSERT_TRUE(readRows(path).empty());
    insertRow(0, 0, 0, 7, now_ - 100);
    insertRow(0, 0, 0, 8, now_ - 90);
    report();
    EXPECT_EQ(reportedWifi(), (std::vector<double>{7, 8}));
  }
}

// A held report for rows 1–3 is answered only after the file was replaced. That answer must not
// move the fresh file's cut-off past rows 11–15, so all five go in the next report.
TEST_F(ReportTest, AnAnswerForRowsOfAReplacedFileMovesNothingInTheFreshOne) {
  const std::string path = DatabaseManager::databasePath();
  for (int i = 1; i <= 3; i++) insertRow(0, 0, 0, i, now_ - 10 + i);
  hold();
  sampler_->getFlowInfos();
  ASSERT_TRUE(waitFor([&] { return requestCount() == 1; }));

  DatabaseManager::resetSharedInstance();
  std::filesystem::resize_file(path, 40);
  DatabaseManager::shareInstance();
  for (int i = 1; i <= 5; i++) insertRow(0, 0, 0, 10 + i, now_ + i);
  release();
  // Waits until the held report's answer has been handled.
  ASSERT_TRUE(waitFor([&] { return !sampler_->isReportInFlight(); }));

  report();
  EXPECT_EQ(reportedWifi(), (std::vector<double>{11, 12, 13, 14, 15}));
}

// A file stored by a release that kept only the time cut-off: the rows timed
// after it are the unreported ones, so the first report sends exactly those.
TEST_F(ReportTest, UpgradeFromATimeCutoffResendsNoRowAndSkipsNone) {
  // Each case rebuilds the file from createTableSql, stores rows at now_ + times, and sets the old
  // time cut-off. Rows timed exactly at the cut-off count as reported: in the first case −50 is
  // skipped and only 4 and 5 go. In the clock-step case, row 3 at −70 was stored after row 2 at
  // −40, so it goes too. A row stored afterwards at now_ − 200 then goes once.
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
      {"a row stored after a clock step back was never sent", Value(now_ - 50), {-100, -40, -70}, {2, 3}, ""},
      {"a cut-off table of another shape", Value(now_ - 50), {-100, -40}, {2},
       "create table ReportCutoff (lastId integer);"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DatabaseManager::resetSharedInstance();
    // Removes the file and its WAL and shared-memory side files, so each case starts from a new
    // file.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
    std::string sql = std::string("begin;") + DatabaseManager::createTableSql() + ";" + c.extraSql;
    for (size_t i = 0; i < c.times.size(); i++) {
      sql += "insert into FlowInfo (mOByte,mIByte,wOByte,wIByte,timestamp) values (0,0,0," + std::to_string(i + 1) +
             "," + std::to_string(now_ + c.times[i]) + ");";
    }
    execSql(path, sql + "commit;");
    // A null Value is the "no cut-off yet" case.
    platform::Preferences::standard()->set("nLastCheckTimestamp", c.timeCutoff);
    DatabaseManager::shareInstance();

    report();
    EXPECT_EQ(reportedWifi(), c.expected);
    insertRow(0, 0, 0, 9, now_ - 200);
    report();
    EXPECT_EQ(reportedWifi(), (std::vector<double>{9})) << "then each new row once";
  }
}

// Unset, zero, negative and non-numeric values give 2000. Numeric strings are read as numbers, and
// 1 to 100000 is taken as it is. Anything above 100000 gives 100000, and two reads of one such
// value log exactly one line.
TEST_F(ReportTest, MaxReportRowsSetting) {
  struct Case {
    Value setting;
    int64_t rows;
    bool clamped;  // one log line says the value is out of range
  } cases[] = {{Value(), 2000, false},
               {Value(300), 300, false},
               {Value("450"), 450, false},
               {Value(0), 2000, false},
               {Value(-5), 2000, false},
               {Value("many"), 2000, false},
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
    EXPECT_EQ(log.count("Setting maxReportRows"), c.clamped ? 1 : 0);
  }
}

// The largest limit the wrapper can be asked for takes every row.
TEST_F(ReportTest, LargestRowLimitTakesEveryRow) {
  // Three rows under the largest limit: all come back and batch.more is false.
  for (int i = 1; i <= 3; i++) insertRow(0, 0, 0, i, now_ - 10 + i);
  FlowInfoDBModel model;
  auto batch = model.loadUnreported(INT64_MAX);
  EXPECT_EQ(batch.rows.size(), 3u);
  EXPECT_FALSE(batch.more);
}

// Start samples once (wifi 0) and reports rows 1, 2, 3 and that sample. Stopping and restarting
// while that report is unanswered samples 1100 − 1000 = 100. Its report is deferred once with "is
// isUploading" and then carries only that row.
TEST_F(ReportTest, StopAndStartWithAReportInFlightSendNoRowTwice) {
  // The real clocks, as the app runs with them.
  platform::Clock::useReal();
  double now = platform::Clock::now();
  for (int i = 1; i <= 3; i++) insertRow(0, 0, 0, i, now - 100 + i);
  interfaces_ = std::vector<platform::InterfaceEntry>{link("en0", 1000, 0)};
  answerWith("{\"data\":{}}", "application/json", 0.5);
  sampler_->start();
  ASSERT_TRUE(waitFor([&] { return requestCount() == 1; }));

  // Background and back while the first report is still unanswered.
  sampler_->stop();
  interfaces_ = std::vector<platform::InterfaceEntry>{link("en0", 1100, 0)};
  testsupport::LogCapture log;
  sampler_->start();
  ASSERT_TRUE(waitFor([&] { return requestCount() == 2 && !sampler_->isReportInFlight(); }));
  EXPECT_EQ(log.count("is isUploading"), 1);
  sampler_->stop();

  std::vector<std::vector<double>> reports;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& request : requests_) {
      Value envelope = platform::Json::parse(request.body).value_or(Value());
      reports.emplace_back();
      for (const Value& r : envelope["interface"]["para"]["totalList"].array()) {
        reports.back().push_back(r["wifi"].doubleValue());
      }
    }
  }
  EXPECT_EQ(reports, (std::vector<std::vector<double>>{{1, 2, 3, 0}, {100}}));
}

// The row sampled by start is sent in the report that start triggers, and stop leaves isUploading
// false.
TEST_F(ReportTest, StopClearsTheFlagAndAStartReportsTheNewSample) {
  // The real clocks, as the app runs with them.
  platform::Clock::useReal();
  interfaces_ = std::vector<platform::InterfaceEntry>{link("en0", 10, 10)};
  sampler_->start();
  ASSERT_TRUE(waitFor([&] { return requestCount() == 1 && !sampler_->isUploading(); }));
  // The sample taken by start is inside the report's bound.
  EXPECT_EQ(reportedWifi().size(), 1u);
  sampler_->stop();
  EXPECT_FALSE(sampler_->isUploading());
}

// A server setting that is no URL sends nothing and never leaves the uploading flag set.
TEST_F(ReportTest, NoUsableServerSendsNothing) {
  platform::Settings::set("interfaceServer", "not a url");
  sampler_->getFlowInfos();
  EXPECT_FALSE(sampler_->isUploading());
  EXPECT_EQ(requestCount(), 0u);
}

// A 500 status with a valid body, a 307 redirect, or an answer over 1048576 bytes are each
// failures. A long valid answer is accepted but logged shortened. Every case must stay under 100
// MiB of peak memory growth and log lines under 1024 characters. The accepted case carries the
// three held-back rows plus its own.
TEST_F(ReportTest, AnswersOutsideTheRulesAreFailedReports) {
  const std::string longAnswer = "{\"data\":{\"pad\":\"" + std::string(10000, 'p') + "\"}}";
  struct Case {
    const char* what;
    int status;
    std::string body;
    std::function<void(httplib::Response&)> hostile;
    std::string logLine;
    bool answered;
  } cases[] = {
      {"500 with data", 500, "{\"data\":{}}", nullptr, "reportFlow failed with err:HTTP status 500", false},
      {"307 to another address", 200, "", [this](httplib::Response& res) {
         res.set_redirect(server_.url() + "/elsewhere", 307);
       }, "reportFlow failed with err:redirect (HTTP 307) not followed", false},
      {"1 GiB answer", 200, "", [](httplib::Response& res) {
         testsupport::streamAnswer(res, "{\"data\":\"", 'x', uint64_t(1) << 30, false);
       }, "reportFlow failed with err:answer larger than 1048576 bytes", false},
      {"a long answer is logged in short", 200, longAnswer, nullptr, "... (answer of " + std::to_string(longAnswer.size()) + " bytes)", true},
  };
  double when = now_;
  int unanswered = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    insertRow(0, 0, 0, 1, when - 1);
    const double before = cutoff();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      answer_ = c.body;
      status_ = c.status;
      hostileAnswer_ = c.hostile;
    }
    testsupport::LogCapture log;
    // Resets the peak so it covers only this case's report.
    ASSERT_TRUE(testsupport::PeakMemory::reset());
    const long long resident = testsupport::PeakMemory::residentBytes();
    report();
    // 100LL << 20 is 100 MiB.
    EXPECT_LT(testsupport::PeakMemory::peakBytes() - resident, 100LL << 20);
    EXPECT_EQ(log.count(c.logLine), 1);
    for (const std::string& line : log.lines()) EXPECT_LT(line.size(), 1024u);
    if (c.answered) {
      EXPECT_EQ(reportedWifi().size(), unanswered + 1u) << "the rows held back went with this report";
      unanswered = 0;
    } else {
      EXPECT_EQ(cutoff(), before);
      ++unanswered;
    }
    when += 3600;
    platform::Clock::advance(3600);
  }
  // The lock is held to the end of the test while elsewhereRequests_ is read.
  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_EQ(elsewhereRequests_, 0) << "the envelope never left for the redirect's target";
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

// After an answered report the log is moved into the database file, so the
// rows live in the file itself.
TEST_F(ReportTest, AnAnsweredReportCheckpointsTheLog) {
  const std::string path = DatabaseManager::databasePath();
  // Saving one record leaves its write in the WAL file, so the file is not empty before the
  // report.
  FlowInfoDBModel::saveData({std::make_shared<FlowStatInfo>()}, false);
  ASSERT_GT(std::filesystem::file_size(path + "-wal"), 0u);
  report();
  EXPECT_EQ(std::filesystem::file_size(path + "-wal"), 0u);
}
