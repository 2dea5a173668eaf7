// The script's local time is libc's, whatever TZ says: each TZ value runs in
// a child process of its own (libc and the engine read TZ once), which moves
// the test clock through its probe times and compares the script's local
// time and midnight with libc's.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "BridgeFixture.h"
#include "foundation/Clock.h"
#include "script/ScriptTimeZone.h"

extern char** environ;

using platform::Clock;
using platform::ScriptTimeZone;

namespace {

const char* kProbesVariable = "SCRIPT_ZONE_PROBES";
const char* kSubstitutesVariable = "SCRIPT_ZONE_SUBSTITUTES";

// Probe times, seconds since 1970 (UTC).
constexpr long kDecember = 1797246000;          // 2026-12-14 11:00 UTC
constexpr long kBeforeSpringChange = 1804957200;  // 2027-03-13 17:00 UTC, noon in New York (EST)
constexpr long kJustAfterSpringChange = 1805007620;  // 2027-03-14 07:00:20 UTC, 03:00:20 EDT
constexpr long kAfterSpringChange = 1805126400;   // 2027-03-15 16:00 UTC, noon EDT

// The script's local wall time as "Y M D h m s" and its midnight.
const char* kScriptLocalTime = R"JS((function () {
  var now = new Date();
  var midnight = new Date(now.getTime());
  midnight.setHours(0, 0, 0, 0);
  return [[now.getFullYear(), now.getMonth() + 1, now.getDate(), now.getHours(), now.getMinutes(),
           now.getSeconds()].join(' '), midnight.getTime() / 1000];
})())JS";

std::string libcWallTime(const std::tm& local) {
  std::ostringstream text;
  text << local.tm_year + 1900 << ' ' << local.tm_mon + 1 << ' ' << local.tm_mday << ' ' << local.tm_hour << ' '
       << local.tm_min << ' ' << local.tm_sec;
  return text.str();
}

double libcMidnight(std::tm local) {
  local.tm_hour = local.tm_min = local.tm_sec = 0;
  local.tm_isdst = -1;
  return static_cast<double>(std::mktime(&local));
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

struct ChildRun {
  int status = -1;
  std::string output;
};

// Runs this test binary's child case with TZ and the probes in its
// environment; its exit status and everything it printed.
ChildRun runChild(const std::string& tz, const std::vector<long>& probes, const char* substitutes) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    std::string_view text = *entry;
    if (!text.starts_with("TZ=") && !text.starts_with("SCRIPT_ZONE_")) environment.emplace_back(text);
  }
  environment.push_back("TZ=" + tz);
  std::string probeText;
  for (long probe : probes) probeText += (probeText.empty() ? "" : ",") + std::to_string(probe);
  environment.push_back(std::string(kProbesVariable) + "=" + probeText);
  if (substitutes) environment.push_back(std::string(kSubstitutesVariable) + "=" + substitutes);
  std::vector<std::string> arguments = {"/proc/self/exe", "--gtest_filter=ScriptTimeZoneChild.*",
                                        "--gtest_also_run_disabled_tests"};

  auto pointers = [](std::vector<std::string>& strings) {
    std::vector<char*> list;
    for (std::string& s : strings) list.push_back(s.data());
    list.push_back(nullptr);
    return list;
  };
  std::vector<char*> argv = pointers(arguments);
  std::vector<char*> envp = pointers(environment);

  ChildRun run;
  int output[2];
  if (pipe2(output, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, arguments[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(output[1]);
  if (spawned == 0) {
    char buffer[4096];
    for (ssize_t got; (got = read(output[0], buffer, sizeof buffer)) != 0;) {
      if (got > 0) run.output.append(buffer, static_cast<size_t>(got));
      if (got < 0 && errno != EINTR) break;
    }
    while (waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
    }
  }
  close(output[0]);
  return run;
}

struct ZoneCase {
  const char* name;
  const char* tz;
  std::vector<long> probes;
  // The zones the engine is given, in order ("" for none); nullptr where
  // that depends on this machine's own zone, which the engine falls back to
  // for a rule it cannot read.
  const char* substitutes;
};

void PrintTo(const ZoneCase& zone, std::ostream* out) { *out << zone.name; }

class ScriptTimeZoneTest : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(ScriptTimeZoneTest, ScriptLocalTimeAndMidnightAreLibcs) {
  const ZoneCase& zone = GetParam();
  ChildRun run = runChild(zone.tz, zone.probes, zone.substitutes);
  ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.output;
  EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

const std::vector<long> kAcrossTheSpringChange = {kBeforeSpringChange, kJustAfterSpringChange, kAfterSpringChange};

INSTANTIATE_TEST_SUITE_P(
    Zones, ScriptTimeZoneTest,
    ::testing::Values(ZoneCase{"NamedZone", "Asia/Tokyo", {kDecember}, ""},
                      ZoneCase{"NamedZoneAcrossItsChange", "America/New_York", kAcrossTheSpringChange, ""},
                      ZoneCase{"ZoneFileByPath", "/usr/share/zoneinfo/Asia/Tokyo", {kDecember}, "Etc/GMT-9"},
                      ZoneCase{"FixedRule", "JST-9", {kDecember}, "Etc/GMT-9"},
                      ZoneCase{"FixedRuleAtPlus14", "XYZ-14", {kDecember}, "Etc/GMT-14"},
                      ZoneCase{"FixedRuleOfHalfAnHour", "<+0530>-5:30", {kDecember}, nullptr},
                      ZoneCase{"FixedRuleToTheSecond", "XYZ-5:30:15", {kDecember}, nullptr},
                      ZoneCase{"RuleAcrossItsChange", "EST5EDT,M3.2.0,M11.1.0", kAcrossTheSpringChange, nullptr},
                      ZoneCase{"BogusValue", "bogus", {kDecember}, ""}),
    [](const ::testing::TestParamInfo<ZoneCase>& row) { return std::string(row.param.name); });

// The child: one engine, the clock moved forward through the probes.
class ScriptTimeZoneChild : public BridgeFixture {
 protected:
  void TearDown() override { Clock::useReal(); }

  std::string allLines() const {
    std::string text;
    for (const std::string& line : log_.lines()) text += line + "\n";
    return text;
  }
};

TEST_F(ScriptTimeZoneChild, DISABLED_RunByScriptTimeZoneTest) {
  const char* probeText = std::getenv(kProbesVariable);
  ASSERT_TRUE(probeText) << "runs as a child of ScriptTimeZoneTest";
  std::vector<double> probes;
  for (const std::string& probe : split(probeText, ',')) probes.push_back(std::stod(probe));
  ASSERT_FALSE(probes.empty());

  Clock::useManual(probes.front());
  auto bridge = startBridge("var loaded = true;");
  ASSERT_TRUE(waitForLoadCount(*bridge, 1));
  for (double probe : probes) {
    SCOPED_TRACE(std::to_string(static_cast<long>(probe)));
    Clock::advance(probe - Clock::now());
    auto time = static_cast<std::time_t>(probe);
    std::tm local{};
    ASSERT_TRUE(localtime_r(&time, &local));
    platform::Value shown = eval(*bridge, kScriptLocalTime);
    ASSERT_EQ(shown.array().size(), 2u);
    EXPECT_EQ(shown.array()[0].text(), libcWallTime(local));
    // A substitute has one offset: on the day of a change, after it, the
    // midnight before the change is off by the change.
    const double midnight = libcMidnight(local);
    if (ScriptTimeZone::libcOffsetAt(midnight) == local.tm_gmtoff) {
      EXPECT_EQ(shown.array()[1].doubleValue(), midnight);
    }
  }

  const char* substitutes = std::getenv(kSubstitutesVariable);
  if (!substitutes) return;
  const std::vector<std::string> expected = split(substitutes, ',');
  EXPECT_EQ(log_.count("script time zone:"), static_cast<int>(expected.size())) << allLines();
  for (const std::string& zoneId : expected) {
    EXPECT_EQ(log_.count(" uses " + zoneId + " (libc's offset"), 1) << allLines();
  }
}

// The fixed zone the engine is given for each offset: the named ones where
// they exist, custom ones elsewhere, none for a day or more.
TEST(ScriptTimeZoneSubstituteTest, NamedFixedZonesWhereTheyExistCustomIdsElsewhere) {
  struct Case {
    long offset;
    std::optional<std::string> zoneId;
  } cases[] = {
      {0, "Etc/GMT"},           {9 * 3600, "Etc/GMT-9"},    {-5 * 3600, "Etc/GMT+5"},
      {14 * 3600, "Etc/GMT-14"}, {-12 * 3600, "Etc/GMT+12"}, {-13 * 3600, "GMT-13:00"},
      {15 * 3600, "GMT+15:00"},  {19800, "GMT+05:30"},     {-34200, "GMT-09:30"},
      {19815, "GMT+05:30:15"},   {86340, "GMT+23:59"},     {86400, std::nullopt},
      {-86400, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScriptTimeZone::substituteFor(c.offset), c.zoneId) << c.offset;
  }
}

}  // namespace
