#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "app/tests/AppTestSupport.h"
#include "DatabaseManager.h"
#include "FlowCountModel.h"
#include "ModuleTestSupport.h"
#include "UserInfoManager.h"
#include "modules/XQFlowInfoInterface.h"
#include "foundation/Bundle.h"
#include "foundation/RunLoop.h"
#include "foundation/Settings.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDeviceRoot.h"
#include "uikit/UIApplication.h"

using moduletest::callExported;
using moduletest::runScriptUntilDone;
using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

const char* kQQGroupURL =
    "mqqapi://card/show_pslcard?src_type=internal&version=1&uin=538216479"
    "&key=1e7a09c4b63d58f2a0e94c7b12d6f8a35c0b9e7d41a26f83e5d0c9b71a4f2e68&card_type=group&source=external";

class FlowModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Bundle::setMain(BROOKMESH_APP_BUNDLE_SOURCE);  // its Settings.json
    platform::Settings::reset();
    DatabaseManager::resetSharedInstance();
  }
  void TearDown() override {
    DatabaseManager::resetSharedInstance();
    platform::UIApplication::sharedApplication().reset();
    platform::Bundle::setMain("");
    platform::Settings::reset();
  }

  // Rows of (mOByte, mIByte, wOByte, wIByte, timestamp): cellular sums 11,
  // 22, 44 and 88 at the times 100, 200, 300 and 400.
  static void insertFourRows() {
    ASSERT_TRUE(DatabaseManager::shareInstance()->sqlUpdateOperation(
        "insert into FlowInfo (mOByte, mIByte, wOByte, wIByte, timestamp) values "
        "(1, 10, 100, 1000, 100), (2, 20, 200, 2000, 200), (4, 40, 400, 4000, 300), (8, 80, 800, 8000, 400)",
        nullptr));
  }

  // The sample times of a getFlowInfo answer.
  static std::vector<double> rowTimes(const std::optional<Array>& answer) {
    std::vector<double> times;
    if (!answer || answer->size() != 1) {
      ADD_FAILURE() << "not a one-item answer";
      return times;
    }
    for (const auto& row : (*answer)[0]["info"]["totalList"].array()) {
      times.push_back(row["timestamp"].date().timeIntervalSince1970());
    }
    return times;
  }

  // Runs every block queued on the main thread so far.
  static void drainMainQueue() {
    bool drained = false;
    platform::RunLoop::main().perform([&drained] { drained = true; });
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&drained] { return drained; }, moduletest::kTimeout));
  }

  testsupport::TempDeviceRoot root_;
  XQFlowInfoInterface module_;
};

struct WindowCase {
  const char* name;
  double begin;
  double end;
  std::vector<double> rowTimes;  // getFlowInfo
  double count;                  // getFlowCount
  double firstTime;
};

// Both bounds are strict. getFlowInfo applies every bound other than 0, the
// count query only bounds above 0.
const WindowCase kWindows[] = {
    {"no bounds", 0, 0, {100, 200, 300, 400}, 165, 100},
    {"begin only, a row exactly at it", 200, 0, {300, 400}, 132, 300},
    {"end only, a row exactly at it", 0, 300, {100, 200}, 33, 100},
    {"both bounds", 100, 400, {200, 300}, 66, 200},
    {"end of -1", 0, -1, {}, 165, 100},
    {"begin of -1", -1, 0, {100, 200, 300, 400}, 165, 100},
    {"milliseconds", 200000, 0, {}, 0, 0},
};

TEST_F(FlowModuleTest, GetFlowInfoAnswersTheRowsOfTheWindowOldestFirst) {
  insertFourRows();
  for (const auto& window : kWindows) {
    SCOPED_TRACE(window.name);
    EXPECT_EQ(rowTimes(callExported(module_, "getFlowInfo", {window.begin, window.end})), window.rowTimes);
  }
}

TEST_F(FlowModuleTest, GetFlowCountAnswersTheCellularSumAndTheFirstTime) {
  insertFourRows();
  for (const auto& window : kWindows) {
    SCOPED_TRACE(window.name);
    EXPECT_EQ(callExported(module_, "getFlowCount", {window.begin, window.end}),
              (Array{Dictionary{{"count", window.count}, {"timestamp", window.firstTime}}}));
  }
}

TEST_F(FlowModuleTest, GetFlowInfoAnswersThePostDictionary) {
  insertFourRows();
  auto answer = callExported(module_, "getFlowInfo", {300.0, 0.0});
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->size(), 1u);
  ASSERT_EQ((*answer)[0].dictionary().size(), 1u);
  const Value& info = (*answer)[0]["info"];
  EXPECT_EQ(info["userId"], Value(""));  // no user stored: the empty text, not absent
  EXPECT_EQ(info["platform"], Value("ios"));
  EXPECT_EQ(info["deviceId"], Value("1234"));
  ASSERT_EQ(info["totalList"].array().size(), 1u);
  const Value& row = info["totalList"].array()[0];
  EXPECT_EQ(row.dictionary().size(), 5u);  // no "carrierName"
  EXPECT_EQ(row["mOBytes"].doubleValue(), 8);
  EXPECT_EQ(row["mIBytes"].doubleValue(), 80);
  EXPECT_EQ(row["wOBytes"].doubleValue(), 800);
  EXPECT_EQ(row["wIBytes"].doubleValue(), 8000);
  EXPECT_EQ(row["timestamp"], Value(platform::Date(400)));

  UserInfoManager::setUserInfo("u-5", "t", "c");
  EXPECT_EQ(XQFlowInfoInterface::getPostDict({})["userId"], Value("u-5"));
}

TEST_F(FlowModuleTest, AnEmptyTableAnswersAnEmptyWindow) {
  EXPECT_EQ(callExported(module_, "getFlowInfo", {0.0, 0.0}),
            (Array{Dictionary{{"info", Dictionary{{"userId", ""},
                                                  {"platform", "ios"},
                                                  {"deviceId", "1234"},
                                                  {"totalList", Array()}}}}}));
  EXPECT_EQ(callExported(module_, "getFlowCount", {0.0, 0.0}),
            (Array{Dictionary{{"count", 0.0}, {"timestamp", 0.0}}}));
}

// A database file that cannot be opened: the queries give nothing, and each
// method still answers once, as for an empty window.
TEST_F(FlowModuleTest, AnUnusableDatabaseAnswersAnEmptyWindow) {
  std::filesystem::create_directories(DatabaseManager::databasePath() + "/in-the-way");
  auto info = callExported(module_, "getFlowInfo", {0.0, 0.0});
  ASSERT_TRUE(info);
  EXPECT_EQ((*info)[0]["info"]["totalList"], Value(Array()));
  EXPECT_EQ(callExported(module_, "getFlowCount", {0.0, 0.0}),
            (Array{Dictionary{{"count", 0.0}, {"timestamp", 0.0}}}));
}

// Through the bridge: the sample times arrive as seconds since 1970, and a
// null callback runs the query without an answer.
TEST_F(FlowModuleTest, TheScriptReadsRowsAndCounts) {
  insertFourRows();
  Value done = runScriptUntilDone(root_.path(), R"JS(
var flow = Bridge.modules.XQFlowInfoInterface;
flow.getFlowCount(0, 0, null);
flow.getFlowInfo(150, 0, function (answer) {
  flow.getFlowCount(150, 350, function (count) { globalThis.done = [answer, count]; });
});
)JS");
  ASSERT_TRUE(done.isArray());
  ASSERT_EQ(done.array().size(), 2u);
  const Value& list = done.array()[0]["info"]["totalList"];
  ASSERT_EQ(list.array().size(), 3u);
  EXPECT_EQ(list.array()[0]["timestamp"].doubleValue(), 200);
  EXPECT_EQ(list.array()[2]["timestamp"].doubleValue(), 400);
  EXPECT_EQ(list.array()[0]["mIBytes"].doubleValue(), 20);
  EXPECT_EQ(done.array()[1]["count"].doubleValue(), 66);
  EXPECT_EQ(done.array()[1]["timestamp"].doubleValue(), 200);
}

TEST_F(FlowModuleTest, OpenURLOpensTheQQGroupWhenTheQQAppIsInstalled) {
  ASSERT_TRUE(platform::Files::writeAtomically(root_.path() + "/device.json", R"({"installedSchemes": ["mqqapi"]})"));
  testsupport::LogCapture log;
  for (const Value& argument : {Value(), Value(""), Value("https://example.com/")}) {
    EXPECT_FALSE(callExported(module_, "openURL", {argument}));  // no answer
  }
  drainMainQueue();
  EXPECT_EQ(log.count(std::string("openURL: opened ") + kQQGroupURL), 3);
  EXPECT_EQ(XQFlowInfoInterface::qqGroupURL(), kQQGroupURL);
}

TEST_F(FlowModuleTest, OpenURLWithoutTheQQAppDoesNothing) {
  testsupport::LogCapture log;
  callExported(module_, "openURL", {Value()});
  drainMainQueue();
  EXPECT_FALSE(log.contains("mqqapi"));
}

// The app's own bundle scores the cellular traffic since midnight and stores
// the score for the widget: 200 MB today costs 20 points; yesterday's
// traffic costs nothing.
class BundleTrafficScoreTest : public apptest::AppTest {
 protected:
  static void insertCellularRow(double bytes, double timestamp) {
    const platform::Array row{bytes, timestamp};
    ASSERT_TRUE(DatabaseManager::shareInstance()->sqlUpdateOperation(
        "insert into FlowInfo (mOByte, mIByte, wOByte, wIByte, timestamp) values (0, ?, 0, 0, ?)", &row));
  }

  // Waits for the stored score. The script's timers are due by the moved
  // clock; a script evaluation gets its thread to run them.
  bool waitForStoredScore(AppDelegate& delegate, float score) {
    return platform::RunLoop::main().runUntil(
        [&] {
          delegate.rootView()->bridge()->evaluateScript("0");
          return FlowCountModel::flowScore() == score;
        },
        apptest::kTimeout);
  }

  // Local midnight at the start of the day `days` after 10 June 2027.
  static double localMidnight(int days) {
    std::tm day{};
    day.tm_year = 2027 - 1900;
    day.tm_mon = 5;
    day.tm_mday = 10 + days;
    day.tm_isdst = -1;
    return static_cast<double>(std::mktime(&day));
  }
};

TEST_F(BundleTrafficScoreTest, TheBundleStoresTodaysTrafficScore) {
  std::time_t now = std::time(nullptr);
  std::tm midnight{};
  localtime_r(&now, &midnight);
  midnight.tm_hour = midnight.tm_min = midnight.tm_sec = 0;
  midnight.tm_isdst = -1;
  const double midnightSeconds = static_cast<double>(std::mktime(&midnight));
  platform::Array rows{Array{1024.0 * 1024 * 1024, 0.0, midnightSeconds - 3600},
                       Array{50.0 * 1024 * 1024, 150.0 * 1024 * 1024, midnightSeconds + 1}};
  for (const auto& row : rows) {
    ASSERT_TRUE(DatabaseManager::shareInstance()->sqlUpdateOperation(
        "insert into FlowInfo (mOByte, mIByte, wOByte, wIByte, timestamp) values (?, ?, 0, 0, ?)", &row.array()));
  }
  EXPECT_EQ(FlowCountModel::flowScore(), 100.0f);  // none stored yet

  launch();
  EXPECT_TRUE(waitForLog("[JS] Brookmesh script: cellular 209715200 bytes today, traffic score 80"));
  EXPECT_TRUE(waitForLog("traffic rows today"));
  EXPECT_TRUE(platform::RunLoop::main().runUntil([] { return FlowCountModel::flowScore() == 80.0f; }, apptest::kTimeout));
}

// A running app scores the new day at each local midnight, and at once when
// it becomes active: the widget shows the day's score without a relaunch.
TEST_F(BundleTrafficScoreTest, TheScoreFollowsTheDayAndEveryActivation) {
  const double firstMidnight = localMidnight(1);
  platform::Clock::useManual(firstMidnight - 30);
  constexpr double kMegabyte = 1024.0 * 1024;
  insertCellularRow(200 * kMegabyte, firstMidnight - 60);
  auto delegate = launch();
  ASSERT_TRUE(waitForStoredScore(*delegate, 80.0f));

  // Past midnight only the new day's traffic counts.
  insertCellularRow(100 * kMegabyte, firstMidnight + 10);
  platform::Clock::advance(60);
  EXPECT_TRUE(waitForStoredScore(*delegate, 90.0f));
  EXPECT_TRUE(waitForLog("traffic score 90"));

  // The timer was set again for the next midnight.
  const double secondMidnight = localMidnight(2);
  platform::Clock::advance(secondMidnight + 30 - platform::Clock::now());
  EXPECT_TRUE(waitForStoredScore(*delegate, 100.0f));

  // An activation scores at once, with traffic of the day so far.
  insertCellularRow(300 * kMegabyte, secondMidnight + 20);
  platform::UIApplication::sharedApplication().becomeActive();
  EXPECT_TRUE(waitForStoredScore(*delegate, 70.0f));
}

}  // namespace
