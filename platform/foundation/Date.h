// Date: a moment as seconds since 1 January 1970 UTC, with its fraction.
#pragma once

#include <string>

namespace platform {

class Date {
 public:
  Date() = default;
  explicit Date(double secondsSince1970) : seconds_(secondsSince1970) {}

  // The moments a calendar date names here: the years 1 to 9999, UTC.
  static constexpr double kEarliestSeconds = -62135596800.0;  // 0001-01-01 00:00:00
  static constexpr double kLatestSeconds = 253402300799.999;  // 9999-12-31 23:59:59.999

  // The current moment as the process clock gives it (see Clock).
  static Date now();

  double timeIntervalSince1970() const { return seconds_; }

  // Whether the moment lies in those years (never for NaN or an infinity).
  // Dates from outside are checked with it where they come in.
  bool isInCalendarRange() const;
  // The nearest moment in those years; the earliest for NaN.
  Date clampedToCalendarRange() const;

  // Formats the moment in the device's current time zone with a pattern of
  // the platform's date formatter: yyyy MM dd HH mm ss SSS are understood,
  // anything else is copied. "yyyy-MM-dd HH:mm:ss" gives "2026-12-14 08:00:00".
  // Milliseconds are rounded; a moment outside the calendar range is
  // formatted as the nearest one inside it.
  std::string format(const std::string& pattern) const;
  // The same in the time zone the process loaded last, without looking for
  // a change of zone: for many dates formatted at once, after one call of
  // refreshTimeZone().
  std::string formatInLoadedZone(const std::string& pattern) const;
  // Looks for a change of the device's time zone (TZ, /etc/localtime).
  static void refreshTimeZone();

  bool operator==(const Date& o) const { return seconds_ == o.seconds_; }
  bool operator<(const Date& o) const { return seconds_ < o.seconds_; }

 private:
  double seconds_ = 0;
};

}  // namespace platform
