/*
 * Turns script argument Values into strings, arrays, dictionaries and optional dates. A value of
 * the wrong kind gives an empty result and logs a line unless it is null; a string conversion
 * falls back to the value's description instead. A date comes from a number of milliseconds, a
 * Date value or text read by parseDateText, and must fall in the calendar range.
 */
#include "ArgumentConversion.h"

#include <cstdio>
#include <ctime>

#include "foundation/Log.h"

namespace platform {

namespace {

void logConversionError(const Value& value, const char* wanted) {
  // The description is cut to Log::kLineLimit, so a huge value gives one bounded log line.
  Log::format("Script argument conversion error: %s cannot be converted to %s",
              value.description(Log::kLineLimit).c_str(), wanted);
}

// Reads "yyyy-MM-dd'T'HH:mm:ss.SSSZZZZZ": a zone of "Z" or "+hh:mm".
std::optional<Date> parseDateText(const std::string& text) {
  int year, month, day, hour, minute, second, millis, consumed = 0;
  // %n records how far parsing got; 23 characters means every field filled its full width, since
  // %4d would also accept fewer digits.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%n", &year, &month, &day, &hour, &minute,
                  &second, &millis, &consumed) != 7 || consumed != 23) {
    return std::nullopt;
  }
  std::string zone = text.substr(consumed);
  int offsetSeconds = 0;
  if (zone != "Z") {
    int zoneHours, zoneMinutes, zoneConsumed = 0;
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') ||
        std::sscanf(zone.c_str() + 1, "%2d:%2d%n", &zoneHours, &zoneMinutes, &zoneConsumed) != 2 ||
        zoneConsumed != 5) {
      return std::nullopt;
    }
    // For example "-05:30" gives -19800; subtracting that below adds 19800 seconds to turn local
    // time into UTC.
    offsetSeconds = (zoneHours * 3600 + zoneMinutes * 60) * (zone[0] == '-' ? -1 : 1);
  }
  // Second 60 is let through for a leap second.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  // timegm reads the fields as UTC; the milliseconds are added as a fraction of a second.
  double seconds = static_cast<double>(timegm(&fields)) - offsetSeconds + millis / 1000.0;
  return Date(seconds);
}

}  // namespace

std::string ArgumentConversion<std::string>::convert(const Value& value) {
  if (value.isText()) return value.text();
  if (value.isNull()) return "";
  return value.description();
}

Array ArgumentConversion<Array>::convert(const Value& value) {
  if (value.isArray()) return value.array();
  if (!value.isNull()) logConversionError(value, "an array");
  return {};
}

Dictionary ArgumentConversion<Dictionary>::convert(const Value& value) {
  if (value.isDictionary()) return value.dictionary();
  if (!value.isNull()) logConversionError(value, "a dictionary");
  return {};
}

// A date outside the years 1 to 9999 (a number of milliseconds such as 1e20,
// or an infinity) names no calendar day and is refused like any other value
// that is not a date.
std::optional<Date> ArgumentConversion<std::optional<Date>>::convert(const Value& value) {
  if (value.isNull()) return std::nullopt;
  std::optional<Date> date;
  if (value.isNumber()) {
    // Numbers are milliseconds: 1500 becomes Date(1.5).
    date = Date(value.doubleValue() / 1000.0);
  } else if (value.isDate()) {
    date = value.date();
  } else if (value.isText()) {
    date = parseDateText(value.text());
  }
  if (date && date->isInCalendarRange()) return date;
  logConversionError(value, date ? "a date in the years 1 to 9999" : "a date");
  return std::nullopt;
}

}  // namespace platform
