#include "Date.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "Clock.h"

namespace platform {

namespace {

// A moment as whole seconds and rounded milliseconds, the seconds in the
// calendar range, so that they always fit a time_t.
struct SplitMoment {
  time_t seconds;
  int millis;
};

SplitMoment split(const Date& date) {
  const double inRange = date.clampedToCalendarRange().timeIntervalSince1970();
  long long millis = std::llround(inRange * 1000);
  long long seconds = millis / 1000;
  millis %= 1000;
  if (millis < 0) {
    millis += 1000;
    seconds -= 1;
  }
  return SplitMoment{static_cast<time_t>(seconds), static_cast<int>(millis)};
}

}  // namespace

Date Date::now() { return Date(Clock::now()); }

bool Date::isInCalendarRange() const { return seconds_ >= kEarliestSeconds && seconds_ <= kLatestSeconds; }

Date Date::clampedToCalendarRange() const {
  if (std::isnan(seconds_)) return Date(kEarliestSeconds);
  return Date(std::clamp(seconds_, kEarliestSeconds, kLatestSeconds));
}

// localtime_r keeps the zone it loaded first; tzset looks again (TZ, and
// /etc/localtime when TZ is unset, one stat of it).
void Date::refreshTimeZone() { tzset(); }

// A change of zone shows at once.
std::string Date::format(const std::string& pattern) const {
  refreshTimeZone();
  return formatInLoadedZone(pattern);
}

std::string Date::formatInLoadedZone(const std::string& pattern) const {
  const SplitMoment moment = split(*this);
  const int millis = moment.millis;
  struct tm local {};
  // In the calendar range neither fails; the UTC reading is the fallback
  // all the same, so that no field is ever read unset.
  if (!localtime_r(&moment.seconds, &local)) gmtime_r(&moment.seconds, &local);

  std::string out;
  char buf[16];
  size_t i = 0;
  auto runOf = [&](char c) {
    size_t n = 0;
    while (i + n < pattern.size() && pattern[i + n] == c) n++;
    return n;
  };
  while (i < pattern.size()) {
    char c = pattern[i];
    size_t n = runOf(c);
    int value = -1;
    int width = static_cast<int>(n);
    switch (c) {
      case 'y': value = local.tm_year + 1900; if (n == 2) { value %= 100; } else { width = 4; } break;
      case 'M': value = local.tm_mon + 1; break;
      case 'd': value = local.tm_mday; break;
      case 'H': value = local.tm_hour; break;
      case 'm': value = local.tm_min; break;
      case 's': value = local.tm_sec; break;
      case 'S': value = millis; width = 3; break;
      default: break;
    }
    if (value < 0) {
      out.append(n, c);
    } else {
      std::snprintf(buf, sizeof buf, "%0*d", width, value);
      out += buf;
    }
    i += n;
  }
  return out;
}

}  // namespace platform
