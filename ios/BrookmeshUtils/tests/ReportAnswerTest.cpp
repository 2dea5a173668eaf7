// How the server's answer ends a report: only an answer by the rules moves
// the cut-off, every other one is a failed report whose rows go with the next
// one. And a report still in flight when the timers tick, or when the sampler
// stops and starts again.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "ReportFixture.h"
#include "testsupport/DeepJson.h"
#include "testsupport/EndlessAnswer.h"
#include "testsupport/LogCapture.h"
#include "testsupport/PeakMemory.h"

TEST_F(ReportTest, OnlyAnAnswerByTheRulesMovesTheCutoff) {
  const std::string longAnswer = "{\"data\":{\"pad\":\"" + std::string(10000, 'p') + "\"}}";
  const std::string failed = "reportFlow failed with err:";
  const std::string deepAnswer = testsupport::deepThenWideJson(500, 1 << 20, "data");
  struct Case {
    const char* what;
    int status = 200;
    std::string body = "{\"data\":{}}";
    std::string type = "application/json";
    double delay = 0;
    double timeout = 5;
    std::function<void(httplib::Response&)> hostile = nullptr;  // answers in place of the above
    std::string logLine = "";                                   // said once; "" for none
    bool answered = false;
    long long peakLimit = 100LL << 20;  // resident memory the report may add
  } cases[] = {
      {.what = "data null counts as answered", .body = "{\"data\":null}", .answered = true},
      {.what = "no data", .body = "{\"code\":500}", .logLine = "reportFlow failed with jsonDict:"},
      {.what = "an array", .body = "[1,2]", .logLine = "reportFlow failed with jsonDict:"},
      {.what = "not JSON", .body = "<html>error</html>", .type = "text/html", .logLine = failed},
      {.what = "no answer in time", .body = "{\"data\":1}", .delay = 2, .timeout = 0.3, .logLine = failed},
      {.what = "500 with data", .status = 500, .logLine = failed + "HTTP status 500"},
      {.what = "307 to another address",
       .hostile = [this](httplib::Response& res) { res.set_redirect(server_.url() + "/elsewhere", 307); },
       .logLine = failed + "redirect (HTTP 307) not followed"},
      {.what = "1 GiB answer",
       .hostile = [](httplib::Response& res) {
         testsupport::streamAnswer(res, "{\"data\":\"", 'x', uint64_t(1) << 30, false);
       },
       .logLine = failed + "answer larger than 1048576 bytes"},
      // Also carries the rows of every failed report before it, the one whose
      // answer came too late although the server had stored it included.
      {.what = "a long answer is logged in short",
       .body = longAnswer,
       .logLine = "... (answer of " + std::to_string(longAnswer.size()) + " bytes)",
       .answered = true},
      // Its description indented by level was a thousand times its size.
      {.what = "an answer of 1 MiB nested 500 deep",
       .body = deepAnswer,
       .logLine = "... (answer of " + std::to_string(deepAnswer.size()) + " bytes)",
       .answered = true,
       .peakLimit = 32LL << 20},
      {.what = "an answer nested deeper than JSON is read",
       .body = testsupport::deepThenWideJson(600, 10000, "data"),
       .logLine = failed + "The data couldn't be read because it isn't in the correct format. (nested more than 512 "
                           "levels deep)"},
  };
  double when = now_;
  size_t unanswered = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A row newer than the current cut-off, then a report.
    insertRow(0, 0, 0, 1, when - 1);
    const double before = cutoff();
    answerWith(c.body, c.type, c.delay);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      status_ = c.status;
      hostileAnswer_ = c.hostile;
    }
    sampler_->setReportTimeout(c.timeout);
    testsupport::LogCapture log;
    ASSERT_TRUE(testsupport::PeakMemory::reset());
    const long long resident = testsupport::PeakMemory::residentBytes();
    report();
    EXPECT_LT(testsupport::PeakMemory::peakBytes() - resident, c.peakLimit);
    if (!c.logLine.empty()) {
      EXPECT_EQ(log.count(c.logLine), 1);
    }
    for (const std::string& line : log.lines()) EXPECT_LT(line.size(), 1024u);
    if (c.answered) {
      EXPECT_EQ(log.count("reportFlow failed"), 0);
      EXPECT_EQ(reportedWifi().size(), unanswered + 1) << "the rows held back went with this report";
      EXPECT_EQ(cutoff(), when - 1);
      unanswered = 0;
    } else {
      EXPECT_EQ(cutoff(), before);
      ++unanswered;
    }
    when += 3600;
    platform::Clock::advance(3600);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_EQ(elsewhereRequests_, 0) << "the envelope never left for the redirect's target";
}

TEST_F(ReportTest, NoUsableServerSendsNothing) {
  platform::Settings::set("interfaceServer", "not a url");
  sampler_->getFlowInfos();
  EXPECT_FALSE(sampler_->isUploading());
  EXPECT_EQ(requestCount(), 0u);
}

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
  EXPECT_EQ(everyReportedWifi(), (std::vector<std::vector<double>>{{1, 2, 3, 0}, {100}}));
}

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
