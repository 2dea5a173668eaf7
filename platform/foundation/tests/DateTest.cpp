#include "foundation/Date.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

using platform::Date;

namespace {

// Sets TZ for the test and puts back what was there.
class TimeZone {
 public:
  TimeZone() {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  ~TimeZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  void set(const char* zone) { setenv("TZ", zone, 1); }

 private:
  std::optional<std::string> saved_;
};

}  // namespace

// A change of zone while the process runs (travel, new rules) shows in the
// next formatted date, without a restart.
TEST(DateTest, FormatFollowsTheCurrentTimeZone) {
  TimeZone zone;
  const Date moment(1781424000.25);  // 2026-06-14 08:00:00.250 UTC
  struct Case {
    const char* zone;
    const char* text;
  } cases[] = {
      {"UTC0", "2026-06-14 08:00:00.250"},
      {"CST-8", "2026-06-14 16:00:00.250"},
      {"EST5", "2026-06-14 03:00:00.250"},
      {"UTC0", "2026-06-14 08:00:00.250"},
  };
  for (const auto& c : cases) {
    zone.set(c.zone);
    EXPECT_EQ(moment.format("yyyy-MM-dd HH:mm:ss.SSS"), c.text) << c.zone;
  }
}

// Moments outside the years 1 to 9999 (from a damaged file or a script) are
// formatted as the nearest one inside them: never a field the zone
// conversion left unset, never a cast of a number time_t cannot hold.
// Milliseconds are rounded, with the carry into the second.
TEST(DateTest, FormatHoldsAnyMomentToTheCalendarAndRoundsMilliseconds) {
  TimeZone zone;
  zone.set("UTC0");
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double seconds;
    const char* text;
  } cases[] = {
      {1797235200.123, "2026-12-14 08:00:00.123"},
      {1797235200.9996, "2026-12-14 08:00:01.000"},
      {-0.0004, "1970-01-01 00:00:00.000"},
      {-0.25, "1969-12-31 23:59:59.750"},
      {Date::kEarliestSeconds, "0001-01-01 00:00:00.000"},
      {Date::kLatestSeconds, "9999-12-31 23:59:59.999"},
      {6.7e16, "9999-12-31 23:59:59.999"},
      {1e20, "9999-12-31 23:59:59.999"},
      {1e300, "9999-12-31 23:59:59.999"},
      {inf, "9999-12-31 23:59:59.999"},
      {-1e20, "0001-01-01 00:00:00.000"},
      {-inf, "0001-01-01 00:00:00.000"},
      {std::numeric_limits<double>::quiet_NaN(), "0001-01-01 00:00:00.000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Date(c.seconds).format("yyyy-MM-dd HH:mm:ss.SSS"), c.text) << c.seconds;
  }
  // A zone east of UTC takes the latest moment into the year 10000, which
  // still formats in full.
  zone.set("CST-8");
  EXPECT_EQ(Date(1e20).format("yyyy-MM-dd HH:mm:ss"), "10000-01-01 07:59:59");
}

TEST(DateTest, CalendarRangeIsTheYearsOneTo9999) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double seconds;
    bool inRange;
    double clamped;
  } cases[] = {
      {0, true, 0},
      {Date::kEarliestSeconds, true, Date::kEarliestSeconds},
      {Date::kLatestSeconds, true, Date::kLatestSeconds},
      {Date::kEarliestSeconds - 1, false, Date::kEarliestSeconds},
      {Date::kLatestSeconds + 1, false, Date::kLatestSeconds},
      {1e20, false, Date::kLatestSeconds},
      {-inf, false, Date::kEarliestSeconds},
      {std::numeric_limits<double>::quiet_NaN(), false, Date::kEarliestSeconds},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Date(c.seconds).isInCalendarRange(), c.inRange) << c.seconds;
    EXPECT_EQ(Date(c.seconds).clampedToCalendarRange().timeIntervalSince1970(), c.clamped) << c.seconds;
  }
}
