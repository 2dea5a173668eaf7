#include "Date.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "Clock.h"

namespace platform {

Date Date::now() { return Date(Clock::now()); }

// localtime_r keeps the zone it loaded first; tzset looks again (TZ, and
// /etc/localtime when TZ is unset, one stat of it).
void Date::refreshTimeZone() { tzset(); }

// A change of zone shows at once.
std::string Date::format(const std::string& pattern) const {
  refreshTimeZone();
  return formatInLoadedZone(pattern);
}

std::string Date::formatInLoadedZone(const std::string& pattern) const {
  double whole = std::floor(seconds_);
  int millis = static_cast<int>((seconds_ - whole) * 1000);
  time_t t = static_cast<time_t>(whole);
  struct tm local;
  localtime_r(&t, &local);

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
