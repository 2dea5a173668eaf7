#include "foundation/Date.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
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
