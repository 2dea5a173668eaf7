// SqlCondition: the SQL fragments the library builds from numbers, as the
// platform's "%f" formats them (six decimals). Only numbers go in, so the
// text is always a plain comparison.
#pragma once

#include <cstdio>
#include <string>

class SqlCondition {
 public:
  // `fmt` holds one "%f", e.g. "timestamp > %f".
  static std::string format(const char* fmt, double value) {
    char buf[96];
    std::snprintf(buf, sizeof buf, fmt, value);
    return buf;
  }
};
