/*
 * Turns a stack text into frame dictionaries. Each non-empty line is split at its first '@' into a
 * method name and a location, and then up to two trailing ':digits' are taken off the location as
 * the column and the line.
 */
#include "StackTrace.h"

#include <sstream>

namespace platform {

namespace {

// Splits a trailing ":digits" off `text`; -1 when there is none.
long takeTrailingNumber(std::string& text) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 == text.size()) return -1;
  std::string digits = text.substr(colon + 1);
  // More than 9 digits count as no number, which keeps stol within range.
  if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) return -1;
  text.erase(colon);
  return std::stol(digits);
}

Value frameOf(const std::string& line) {
  size_t at = line.find('@');
  Dictionary frame;
  frame["methodName"] = at == std::string::npos ? line : line.substr(0, at);
  std::string location = at == std::string::npos ? "" : line.substr(at + 1);
  long column = takeTrailingNumber(location);
  long lineNumber = column >= 0 ? takeTrailingNumber(location) : -1;
  if (column >= 0 && lineNumber < 0) {
    lineNumber = column;  // "file:line" without a column
    column = -1;
  }
  frame["file"] = location;
  if (lineNumber >= 0) frame["lineNumber"] = static_cast<int64_t>(lineNumber);
  if (column >= 0) frame["column"] = static_cast<int64_t>(column);
  return frame;
}

}  // namespace

Array StackTrace::parse(const std::string& stack) {
  Array frames;
  std::istringstream lines(stack);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty()) frames.push_back(frameOf(line));
  }
  return frames;
}

}  // namespace platform
