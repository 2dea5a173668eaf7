/*
 * Tests how FlowStatisticModel samples interface byte counters and how FlowInfoDBModel stores the
 * growth between samples as FlowInfo rows. getDataCounters sums Wi-Fi and cellular entries,
 * InterfaceCounters::growth tells a counter wrap from a reset, and checkFlow stores each interval
 * as a row. The previous sample is kept in the PreviousSample table, with a preferences copy used
 * when that table is absent or older. Tests feed interface lists through interfaces_ and drive the
 * manual clock. They read rows back with readRows, apart from the model. The last tests cover
 * start and stop, the timers and the delegate.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <functional>

#include "FlowStatisticModel.h"
#include "InterfaceCounters.h"
#include "Rows.h"
#include "UtilsFixture.h"
#include "foundation/Preferences.h"
#include "foundation/RunLoop.h"
#include "foundation/Timer.h"

using platform::Value;

namespace {

// One interface list and the sums expected in each direction for each link type.
struct CounterCase {
  const char* what;
  std::vector<platform::InterfaceEntry> entries;
  int64_t wifiIn, wifiOut, cellIn, cellOut;
};

// Sets each flag separately, so a case can drop address, link level or data one at a time.
platform::InterfaceEntry entry(const std::string& name, bool address, bool linkLevel, bool data, uint32_t in,
                               uint32_t out) {
  platform::InterfaceEntry e;
  e.name = name;
  e.hasAddress = address;
  e.isLinkLevel = linkLevel;
  e.hasData = data;
  e.receivedBytes = in;
  e.sentBytes = out;
  return e;
}

constexpr uint64_t kGiB = uint64_t{1} << 30;

}  // namespace

class SamplerTest : public UtilsTest {
 protected:
  // One link-level entry with 64-bit counters, as Linux reads them.
  static platform::InterfaceEntry wideLink(const std::string& name, uint64_t in, uint64_t out) {
    platform::InterfaceEntry e = link(name, 0, 0);
    e.receivedBytes = in;
    e.sentBytes = out;
    e.counterBits = 64;
    return e;
  }
};

// en0, en1 and en2 count as Wi-Fi and pdp_ip0 and pdp_ip1 as cellular; lo, utun0, awdl0 and En0
// count as neither. An entry counts only with an address, link level and data all set. Two
// counters of 0xFFFFFFF0 sum without going negative.
TEST_F(SamplerTest, CounterWalkSumsWifiAndCellularInterfaces) {
  const uint32_t big = 0xFFFFFFF0u;  // widened without sign
  std::vector<CounterCase> cases = {
      {"empty list", {}, 0, 0, 0, 0},
      {"two en and two pdp_ip",
       {entry("en0", true, true, true, 100, 10), entry("en2", true, true, true, 200, 20),
        entry("pdp_ip0", true, true, true, 1000, 1), entry("pdp_ip1", true, true, true, 2000, 2)},
       300, 30, 3000, 3},
      {"loopback and others ignored",
       {entry("lo", true, true, true, 5, 5), entry("utun0", true, true, true, 7, 7),
        entry("awdl0", true, true, true, 9, 9), entry("En0", true, true, true, 9, 9)},
       0, 0, 0, 0},
      {"entries without address, not link-level or without data",
       {entry("en0", false, false, false, 1, 1), entry("en0", true, false, false, 2, 2),
        entry("en0", true, true, false, 3, 3), entry("pdp_ip0", true, false, true, 4, 4)},
       0, 0, 0, 0},
      {"32-bit counters widened without sign",
       {entry("en0", true, true, true, big, big), entry("en1", true, true, true, big, 0)},
       2 * int64_t{big}, int64_t{big}, 0, 0},
  };
  for (const auto& c : cases) {
    interfaces_ = c.entries;
    Value counters(FlowStatisticModel::getDataCounters());
    EXPECT_EQ(counters[FlowStatisticModel::kWifiInput].intValue(), c.wifiIn) << c.what;
    EXPECT_EQ(counters[FlowStatisticModel::kWifiOutput].intValue(), c.wifiOut) << c.what;
    EXPECT_EQ(counters[FlowStatisticModel::kCellInput].intValue(), c.cellIn) << c.what;
    EXPECT_EQ(counters[FlowStatisticModel::kCellOutput].intValue(), c.cellOut) << c.what;
  }
}

// A failing interface list logs "getifaddrs failed", reads zero counters and stores no row. The
// next row is measured from the first sample: wI 800 − 500 = 300 and wO 60 − 50 = 10, stamped
// 1000.5 + 20 = 1020.5.
TEST_F(SamplerTest, FailingInterfaceListTakesNoSample) {
  platform::Clock::useManual(1000.5);
  auto sampler = std::make_shared<FlowStatisticModel>();
  interfaces_ = std::vector<platform::InterfaceEntry>{link("en0", 500, 50)};
  sampler->checkFlow();

  interfaces_ = std::nullopt;
  testsupport::LogCapture log;
  platform::Clock::advance(10);
  sampler->checkFlow();
  EXPECT_EQ(log.count("getifaddrs failed"), 1);
  EXPECT_EQ(Value(FlowStatisticModel::getDataCounters())[FlowStatisticModel::kWifiInput].intValue(), 0);

  // The previous sample is untouched, so the next one records only its growth.
  interfaces_ = std::vector<platform::InterfaceEntry>{link("en0", 800, 60)};
  platform::Clock::advance(10);
  sampler->checkFlow();
  auto rows = readRows(DatabaseManager::databasePath());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1], (Row{0, 0, 10, 300, 1020.5}));
  EXPECT_FALSE(sampler->isChecking());
}

// Row fields run mO, mI, wO, wI. Step three gives 95 − 90, 1000 − 900, 60 − 50 and 700 − 500. Step
// four's counters all fell, so each row value is the new counter itself. The closing strings are
// the last sample's in plus out: 150 + 10 = 160 for Wi-Fi and 10 + 1 = 11 for cellular.
TEST_F(SamplerTest, IntervalRowsFromSamples) {
  platform::Clock::useManual(5000.25);
  auto sampler = std::make_shared<FlowStatisticModel>();
  struct Step {
    uint32_t wI, wO, mI, mO;
    Row expected;
  };
  std::vector<Step> steps = {
      {500, 50, 900, 90, {0, 0, 0, 0, 5000.25}},        // first sample: zeros
      {500, 50, 900, 90, {0, 0, 0, 0, 5010.25}},        // unchanged counters
      {700, 60, 1000, 95, {5, 100, 10, 200, 5020.25}},  // growth of each
      {100, 10, 10, 1, {1, 10, 10, 100, 5030.25}},      // device restarted: new values count from zero
      {150, 10, 10, 1, {0, 0, 0, 50, 5040.25}},
  };
  for (const auto& s : steps) {
    interfaces_ = std::vector<platform::InterfaceEntry>{link("en0", s.wI, s.wO), link("pdp_ip0", s.mI, s.mO)};
    sampler->checkFlow();
    platform::Clock::advance(10);
  }
  auto rows = readRows(DatabaseManager::databasePath());
  ASSERT_EQ(rows.size(), steps.size());
  for (size_t i = 0; i < steps.size(); i++) EXPECT_EQ(rows[i], steps[i].expected) << "sample " << i;

  auto last = FlowInfoDBModel::getLastCheckInfo();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->wIBytes.intValue(), 150);
  EXPECT_EQ(last->mOBytes.intValue(), 1);
  EXPECT_DOUBLE_EQ(last->timestamp.date().timeIntervalSince1970(), 5040.25);
  EXPECT_EQ(sampler->wifiFlowCount(), "160B");
  EXPECT_EQ(sampler->cellFlowCount(), "11B");
}

// Each interface's growth is found on its own and then summed. For example, en0 going from
// 0xFFFFFF00 to 744 is a 32-bit wrap worth 256 + 744 = 1000. An interface that appears or vanishes
// adds nothing for that interval. After a change from 32-bit to 64-bit counters, the first
// interval counts nothing at all, not even pdp_ip0's 50 to 60.
TEST_F(SamplerTest, CounterWalksStoreEachInterfacesOwnGrowth) {
  using List = std::vector<platform::InterfaceEntry>;
  const uint32_t nearTop = 0xFFFFFF00u;  // 256 bytes below a 32-bit wrap
  struct Walk {
    const char* what;
    std::vector<List> samples;
    std::vector<std::array<double, 4>> rows;  // mO, mI, wO, wI of every sample after the first
  };
  std::vector<Walk> walks = {
      {"one interface wraps, the other grows",
       {{link("en0", nearTop, 10), link("en1", 1000, 0)}, {link("en0", 744, 10), link("en1", 1500, 0)}},
       {{0, 0, 0, 1000 + 500}}},
      {"a reset counts from zero",
       {{link("pdp_ip0", 1'000'000'000u, 7)}, {link("pdp_ip0", 100, 7)}},
       {{0, 100, 0, 0}}},
      {"an interface appearing with old counters counts nothing",
       {{link("en0", 100, 100)}, {link("en0", 150, 100), link("en2", 900'000, 900'000)},
        {link("en0", 150, 100), link("en2", 900'010, 900'000)}},
       {{0, 0, 0, 50}, {0, 0, 0, 10}}},
      {"a vanished interface counts nothing while another grows",
       {{link("pdp_ip0", 5000, 5000), link("pdp_ip1", 7000, 7000)}, {link("pdp_ip0", 5600, 5100)}},
       {{100, 600, 0, 0}}},
      {"two wraps in one walk, then a reset",
       {{link("en0", nearTop, nearTop)}, {link("en0", 100, nearTop + 50)}, {link("en0", 1000, 200)},
        {link("en0", 20, 300)}},
       {{0, 0, 50, 256 + 100}, {0, 0, 206 + 200, 900}, {0, 0, 100, 20}}},
      {"64-bit counters: more than 4 GiB in one interval",
       {{wideLink("en0", 3 * kGiB, 1000), wideLink("pdp_ip0", 5 * kGiB, 0)},
        {wideLink("en0", 17 * kGiB + kGiB / 2, 1000 + 9 * kGiB), wideLink("pdp_ip0", 5 * kGiB + 7, 0)}},
       {{0, 7, 9.0 * kGiB, 14.5 * kGiB}}},
      {"a 64-bit counter that fell was reset, never wrapped",
       {{wideLink("en0", 0xFFFFFFF0u, 10 * kGiB)}, {wideLink("en0", 0x10, 100)}},
       {{0, 0, 100, 0x10}}},
      {"32-bit counters, then 64-bit ones: the first interval after the change counts nothing",
       {{link("en0", nearTop, 10), link("pdp_ip0", 50, 50)},
        {wideLink("en0", 6 * kGiB, 20), wideLink("pdp_ip0", 60, 60)},
        {wideLink("en0", 6 * kGiB + 500, 30), wideLink("pdp_ip0", 61, 62)}},
       {{0, 0, 0, 0}, {2, 1, 10, 500}}},
  };
  for (const auto& walk : walks) {
    SCOPED_TRACE(walk.what);
    // Clears the preferences' sample and every row so each walk begins from its own first sample.
    platform::Preferences::standard()->remove("LAST_CHECK_INFO");
    execSql(DatabaseManager::databasePath(), "delete from FlowInfo");
    platform::Clock::useManual(1000);
    auto sampler = std::make_shared<FlowStatisticModel>();
    for (const auto& list : walk.samples) {
      interfaces_ = list;
      sampler->checkFlow();
      platform::Clock::advance(10);
    }
    auto rows = readRows(DatabaseManager::databasePath());
    ASSERT_EQ(rows.size(), walk.samples.size());
    for (size_t i = 0; i < walk.rows.size(); i++) {
      const auto& b = walk.rows[i];
      // Row i + 1 was stamped at 1000 + 10·(i + 1), since the clock moves 10 s after each sample.
      Row expected{b[0], b[1], b[2], b[3], 1000 + 10.0 * (i + 1)};
      EXPECT_EQ(rows[i + 1], expected) << "row " << i + 1;
    }
  }
}

// At 32 bits a fall counts as a wrap when 2^32 − previous + current is below 2^31, and otherwise
// as a reset that counts current from zero. For example, 0x80000006 to 5 gives 0x7FFFFFFF and is a
// wrap, while 0x80000005 to 5 gives exactly 2^31 and counts 5. At 64 bits every fall is a reset,
// and growth beyond the signed range is clamped to INT64_MAX.
TEST_F(SamplerTest, WrapBoundTellsAWrapFromAReset) {
  struct Case {
    uint64_t previous, current;
    int bits;
    int64_t growth;
  } cases[] = {
      {100, 100, 32, 0},
      {100, 250, 32, 150},
      {0xFFFFFFF0u, 0x10u, 32, 0x20},         // wrapped: 32 bytes
      {0x80000006u, 5, 32, 0x7FFFFFFF},       // difference just below 2^31: a wrap
      {0x80000005u, 5, 32, 5},                // difference of 2^31: a reset, counted from zero
      {1'000'000'000u, 5, 32, 5},             // a reboot: counts from zero
      {3'000'000'000u, 5, 32, 1'294'967'301},  // read as a wrap: the rule cannot tell
      {5 * kGiB, 5 * kGiB + 10, 64, 10},
      {kGiB, 15 * kGiB, 64, int64_t{14} * int64_t{kGiB}},
      {0xFFFFFFF0u, 0x10u, 64, 0x10},  // 64 bits: a fall is a reset
      {0, UINT64_MAX, 64, INT64_MAX},  // beyond the signed range: the largest value
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InterfaceCounters::growth(c.previous, c.current, c.bits), c.growth)
        << c.previous << " -> " << c.current << " (" << c.bits << " bits)";
  }
}

// A previous sample kept by a release that read the 32-bit counters: the
// first interval read at 64 bits counts nothing rather than a lifetime.
TEST_F(SamplerTest, PreviousSampleFromThirtyTwoBitCountersCountsNothing) {
  auto prefs = platform::Preferences::standard();
  struct Case {
    const char* what;
    std::function<void()> keepAsOlderRelease;
  } cases[] = {
      {"kept per interface without a width",
       [&] {
         // Rebuilds each interface's entry with only in and out, dropping whatever else this
         // release stored there.
         Value kept = prefs->object("LAST_CHECK_INTERFACES");
         platform::Dictionary interfaces;
         for (const auto& [name, c] : kept["interfaces"].dictionary()) {
           interfaces[name] = platform::Dictionary{{"in", c["in"]}, {"out", c["out"]}};
         }
         kept.set("interfaces", interfaces);
         prefs->set("LAST_CHECK_INTERFACES", kept);
       }},
      {"kept as sums only", [&] { prefs->remove("LAST_CHECK_INTERFACES"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    prefs->remove("LAST_CHECK_INFO");
    execSql(DatabaseManager::databasePath(), "delete from FlowInfo");
    platform::Clock::useManual(1000);
    auto sampler = std::make_shared<FlowStatisticModel>();
    interfaces_ = std::vector<platform::InterfaceEntry>{link("en0", 0xFFFFFF00u, 10)};
    sampler->checkFlow();
    // Writes the preferences' copy of the sample, as a clean exit does.
    DatabaseManager::checkpointSharedInstance();  // a clean exit writes the preferences' copy
    c.keepAsOlderRelease();
    // Without the PreviousSample table, the next launch must fall back to the preferences' copy.
    execSql(DatabaseManager::databasePath(), "drop table PreviousSample");  // an older release's file
    DatabaseManager::resetSharedInstance();
    platform::Clock::advance(10);
    interfaces_ = std::vector<platform::InterfaceEntry>{wideLink("en0", 6 * kGiB, 20)};
    sampler->checkFlow();
    platform::Clock::advance(10);
    interfaces_ = std::vector<platform::InterfaceEntry>{wideLink("en0", 6 * kGiB + 500, 30)};
    sampler->checkFlow();
    auto rows = readRows(DatabaseManager::databasePath());
    ASSERT_EQ(rows.size(), 3u);
    // The first 64-bit interval counts nothing; the next counts 500 received and 10 sent.
    EXPECT_EQ(rows[1], (Row{0, 0, 0, 0, 1010}));
    EXPECT_EQ(rows[2], (Row{0, 0, 10, 500, 1020}));
  }
}

// The next row is measured from the sample the newest row was measured up
// to: the database's copy when it wrote that row, else the preferences'
// (kept there by a release that knows only them, or by this one before the
// file held it).
TEST_F(SamplerTest, TheNextRowIsMeasuredFromTheSampleOfTheNewestRow) {
  const std::string path = DatabaseManager::databasePath();
  auto prefs = platform::Preferences::standard();
  // The preferences as a sample of `wifiIn` bytes received at `time` leaves
  // them.
  auto keepInPreferences = [&](uint32_t wifiIn, double time) {
    InterfaceCounters counters;
    counters.set("en0", wifiIn, 0);
    FlowInfoDBModel::saveLastCheckInfo(wifiInRecord(wifiIn, time), counters);
  };
  struct Case {
    const char* what;
    std::function<void()> between;
    double expected;  // Wi-Fi bytes of the row after 6000 received
  } cases[] = {
      {"this release wrote the newest row", [] {}, 6000 - 2000},
      {"the preferences' copy lags (its write was lost)", [&] { keepInPreferences(1500, 1005); }, 6000 - 2000},
      {"a file from a release that kept it only in the preferences",
       [&] {
         execSql(path, "drop table PreviousSample");
         keepInPreferences(5000, 1015);
       },
       6000 - 5000},
      {"rows stored since by a release that keeps it only in the preferences",
       [&] {
         execSql(path, "insert into FlowInfo (mOByte,mIByte,wOByte,wIByte,timestamp) values (0,0,0,3000,1015)");
         keepInPreferences(5000, 1015);
       },
       6000 - 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DatabaseManager::resetSharedInstance();
    prefs->remove("LAST_CHECK_INFO");
    // Clears the database's sample too, so each case starts with no previous sample at all.
    execSql(path, "delete from FlowInfo; delete from PreviousSample");
    platform::Clock::useManual(1000);
    auto sampler = std::make_shared<FlowStatisticModel>();
    for (uint32_t wifiIn : {1000u, 2000u}) {
      interfaces_ = std::vector<platform::InterfaceEntry>{link("en0", wifiIn, 0)};
      sampler->checkFlow();
      platform::Clock::advance(10);
    }
    c.between();
    // Drops the open instance so the next sample reopens the file, as at a new launch.
    DatabaseManager::resetSharedInstance();  // as at a new launch
    interfaces_ = std::vector<platform::InterfaceEntry>{link("en0", 6000, 0)};
    platform::Clock::advance(10);
    sampler->checkFlow();
    auto rows = readRows(path);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().wI, c.expected);
    EXPECT_EQ(FlowInfoDBModel::getLastCheckInfo()->wIBytes.intValue(), 6000) << "the previous sample follows";
  }
}

// The previous sample lives in the database; its copy in the preferences,
// for an earlier release run after a downgrade, is written at each report
// and at a clean exit, never per sample, so samples cost the preferences no
// write and no sync.
TEST_F(SamplerTest, ThePreferencesCopyOfThePreviousSampleIsWrittenAtAReportAndAtExitOnly) {
  auto prefs = platform::Preferences::standard();
  // Wi-Fi received in the preferences' copy, or −1 when none is kept.
  auto copied = [&] {
    Value kept = prefs->object("LAST_CHECK_INFO");
    return kept.isNull() ? -1 : FlowStatInfo::getItemByDict(kept)->wIBytes.intValue();
  };
  platform::Clock::useManual(1000);
  auto sampler = std::make_shared<FlowStatisticModel>();
  auto sampleOf = [&](uint32_t wifiIn) {
    interfaces_ = std::vector<platform::InterfaceEntry>{link("en0", wifiIn, 0)};
    sampler->checkFlow();
    platform::Clock::advance(10);
  };
  // Compares the preferences file's inode number; a file rewritten by replacement would get a new
  // one.
  auto inode = [&] {
    struct stat st {};
    return ::stat(prefs->filePath().c_str(), &st) == 0 ? st.st_ino : 0;
  };
  sampleOf(1000);
  const auto before = inode();
  for (uint32_t wifiIn : {2000u, 3000u}) sampleOf(wifiIn);
  EXPECT_EQ(copied(), -1);
  EXPECT_EQ(inode(), before) << "the file is not written again";

  // Reading a batch with a limit of 10, as a report does, writes the copy of the latest sample
  // (3000).
  FlowInfoDBModel().loadUnreported(10);  // a report's reading
  EXPECT_EQ(copied(), 3000);
  const Value kept = prefs->object("LAST_CHECK_INTERFACES");
  EXPECT_EQ(kept["timestamp"], prefs->object("LAST_CHECK_INFO")["timestamp"]);
  sampleOf(4000);
  EXPECT_EQ(copied(), 3000);
  DatabaseManager::checkpointSharedInstance();  // a clean exit
  EXPECT_EQ(copied(), 4000);
}

// Each record is measured from the one before it in the same call. 500 − 300 gives 200, the fall
// from 500 to 400 gives 0 rather than 400, and 450 − 400 gives 50. An empty list still returns
// true.
TEST_F(SamplerTest, SeveralRecordsInOneSaveChainTheirDifferences) {
  EXPECT_TRUE(FlowInfoDBModel::saveData(
      {wifiInRecord(300, 1), wifiInRecord(500, 2), wifiInRecord(400, 3), wifiInRecord(450, 4)}, false));
  auto rows = readRows(DatabaseManager::databasePath());
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].wI, 0);
  EXPECT_EQ(rows[1].wI, 200);
  EXPECT_EQ(rows[2].wI, 0);
  EXPECT_EQ(rows[3].wI, 50);
  EXPECT_TRUE(FlowInfoDBModel::saveData({}, false));
}

// Positive growth comes back as a Double, equal values as the Integer 0, a fall as 0, and a null
// previous value as the current value itself.
TEST_F(SamplerTest, CountNumIsTheGrowthOrIntegerZero) {
  EXPECT_EQ(FlowInfoDBModel::countNum(int64_t{500}, int64_t{300}).type(), Value::Type::Double);
  EXPECT_EQ(FlowInfoDBModel::countNum(int64_t{500}, int64_t{300}).doubleValue(), 200);
  EXPECT_EQ(FlowInfoDBModel::countNum(int64_t{500}, int64_t{500}).type(), Value::Type::Integer);
  EXPECT_EQ(FlowInfoDBModel::countNum(int64_t{400}, int64_t{500}).intValue(), 0);
  EXPECT_EQ(FlowInfoDBModel::countNum(int64_t{7}, Value()).doubleValue(), 7);
}

// Below 1024 bytes, and for any negative value, the text is whole bytes. Larger values use KB with
// one decimal, MB with two and GB with three. 1048575 shows as 1024.0KB, rounded within its band
// rather than moved up to MB.
TEST_F(SamplerTest, BytesToAvaiUnitAtEveryBandEdge) {
  struct Case {
    int64_t n;
    const char* text;
  } cases[] = {
      {0, "0B"},
      {1023, "1023B"},
      {-5, "-5B"},
      {-2048, "-2048B"},
      {1024, "1.0KB"},
      {1048575, "1024.0KB"},
      {1048576, "1.00MB"},
      {1073741823, "1024.00MB"},
      {1073741824, "1.000GB"},
      {int64_t{5} * 1073741824 + 536870912, "5.500GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(FlowStatisticModel::bytesToAvaiUnit(c.n), c.text) << c.n;
}

// Start samples once and reports at once. The check timer repeats every 10 s from 100000 and the
// report timer fires at 100000 + 3600. Advancing the clock and running the main run loop's pending
// work fires the check timer.
TEST_F(SamplerTest, StartSamplesAndReportsAtOnceThenOnItsTimers) {
  platform::Clock::useManual(100000);
  interfaces_ = std::vector<platform::InterfaceEntry>{link("en0", 10, 10)};
  auto sampler = std::make_shared<FlowStatisticModel>();
  sampler->start();

  ASSERT_TRUE(sampler->checkTimer());
  ASSERT_TRUE(sampler->reportTimer());
  EXPECT_EQ(sampler->checkTimer()->interval(), 10.0);
  EXPECT_EQ(sampler->reportTimer()->interval(), 3600.0);
  EXPECT_TRUE(sampler->checkTimer()->repeats());
  EXPECT_EQ(sampler->checkTimer()->fireDate(), 100010);
  EXPECT_EQ(sampler->reportTimer()->fireDate(), 103600);
  EXPECT_EQ(readRows(DatabaseManager::databasePath()).size(), 1u);
  EXPECT_TRUE(sampler->dbModel()) << "the report ran at once";

  platform::Clock::advance(10);
  platform::RunLoop::main().runPending();
  EXPECT_EQ(readRows(DatabaseManager::databasePath()).size(), 2u);

  // A second start replaces the timers and samples again, with a new phase.
  auto oldCheck = sampler->checkTimer();
  platform::Clock::advance(3);
  // Started at 100013, the new check timer fires at 100023. At 100020 the old timer would have
  // fired, so the row count staying at 3 shows it was invalidated.
  sampler->start();
  EXPECT_FALSE(oldCheck->isValid());
  EXPECT_EQ(sampler->checkTimer()->fireDate(), 100023);
  EXPECT_EQ(readRows(DatabaseManager::databasePath()).size(), 3u);
  platform::Clock::advance(7);
  platform::RunLoop::main().runPending();
  EXPECT_EQ(readRows(DatabaseManager::databasePath()).size(), 3u) << "the old timer no longer fires";

  sampler->stop();
  EXPECT_FALSE(sampler->checkTimer());
  EXPECT_FALSE(sampler->reportTimer());
  EXPECT_FALSE(sampler->isChecking());
  EXPECT_FALSE(sampler->isUploading());
  platform::Clock::advance(60);
  platform::RunLoop::main().runPending();
  EXPECT_EQ(readRows(DatabaseManager::databasePath()).size(), 3u);
  sampler->stop();  // stopping a stopped sampler is harmless
}

// A trigger refuses inserts while Block holds a row. The refused sample is logged and the previous
// sample stays at 2000. The next row then spans both intervals: en0 gives 1400 − 1000 and 160 −
// 100, pdp_ip0 gives 70 − 50 and 6 − 5, all stamped 2020.
TEST_F(SamplerTest, AFailedInsertsTrafficGoesIntoTheNextRow) {
  platform::Clock::useManual(2000);
  auto sampler = std::make_shared<FlowStatisticModel>();
  interfaces_ = std::vector<platform::InterfaceEntry>{link("en0", 1000, 100), link("pdp_ip0", 50, 5)};
  sampler->checkFlow();

  // Inserts fail while the table Block holds a row.
  const std::string path = DatabaseManager::databasePath();
  execSql(path,
          "create table Block (x); insert into Block values (1); create trigger refuse before insert on FlowInfo "
          "when (select count(*) from Block) > 0 begin select raise(abort, 'refused'); end");
  interfaces_ = std::vector<platform::InterfaceEntry>{link("en0", 1300, 150), link("pdp_ip0", 60, 5)};
  platform::Clock::advance(10);
  testsupport::LogCapture log;
  sampler->checkFlow();
  EXPECT_EQ(log.count("sql is " + std::string(FlowInfoDBModel::insertSql()) + " and database errorMessage = refused"),
            1);
  EXPECT_EQ(readRows(path).size(), 1u);
  EXPECT_DOUBLE_EQ(FlowInfoDBModel::getLastCheckInfo()->timestamp.date().timeIntervalSince1970(), 2000);

  execSql(path, "delete from Block");
  interfaces_ = std::vector<platform::InterfaceEntry>{link("en0", 1400, 160), link("pdp_ip0", 70, 6)};
  platform::Clock::advance(10);
  sampler->checkFlow();
  auto rows = readRows(path);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1], (Row{1, 20, 60, 400, 2020})) << "both intervals in one row";
  EXPECT_EQ(log.count("damaged"), 0) << "a refused insert is no damage";
}

// After the wall clock steps back an hour, the 10-second timer keeps firing as the clock advances.
// Rows carry the wall time: the first sample after the step is stamped 100000 − 3600 + 10.
TEST_F(SamplerTest, TimersKeepSamplingAfterTheWallClockStepsBack) {
  platform::Clock::useManual(100000);
  interfaces_ = std::vector<platform::InterfaceEntry>{link("en0", 10, 10)};
  auto sampler = std::make_shared<FlowStatisticModel>();
  sampler->start();
  platform::Clock::stepWall(-3600);
  for (int i = 0; i < 6; i++) {
    platform::Clock::advance(10);
    platform::RunLoop::main().runPending();
  }
  sampler->stop();
  auto rows = readRows(DatabaseManager::databasePath());
  ASSERT_EQ(rows.size(), 7u) << "one sample at start and one every 10 s after the step";
  EXPECT_EQ(rows[0].timestamp, 100000);
  EXPECT_EQ(rows[1].timestamp, 100000 - 3600 + 10) << "rows carry the wall clock";
  EXPECT_EQ(rows[6].timestamp, 100000 - 3600 + 60);
}

// The delegate is called once per checkFlow. It is cleared before the local counter it points to
// goes out of scope.
TEST_F(SamplerTest, DelegateIsToldAfterEachSample) {
  struct Counter : FlowStatisticModelDelegate {
    int calls = 0;
    void didGetFlowCount(FlowStatisticModel&) override { calls++; }
  } counter;
  auto sampler = std::make_shared<FlowStatisticModel>(&counter);
  sampler->checkFlow();
  sampler->checkFlow();
  EXPECT_EQ(counter.calls, 2);
  sampler->setDelegate(nullptr);
}
