// JSON reading and writing of Values. A date, bytes or a number that is not
// finite has no JSON form: writing a graph holding one fails.
#pragma once

#include <optional>
#include <string>

#include "Error.h"
#include "Value.h"

namespace platform {

class Json {
 public:
  // Arrays and objects nested deeper than this are refused: the text is not
  // read at all (a stack of a million levels costs the parser seconds).
  static constexpr int kDepthLimit = 512;

  // Parses any JSON text (an object, an array or a bare scalar). Integers
  // that fit in 64 bits become Integer values, others Double. On failure
  // returns nullopt and fills `error` (domain "NSCocoaErrorDomain", code 3840).
  static std::optional<Value> parse(const std::string& text, Error* error = nullptr);
  static std::optional<Value> parse(const Bytes& data, Error* error = nullptr);
  // Whether parse() failed for kDepthLimit: its NSDebugDescription is then
  // "nested more than 512 levels deep".
  static bool isTooDeep(const Error& error);

  // Compact JSON text, or nullopt when the graph holds a date, bytes or a
  // non-finite number.
  static std::optional<std::string> write(const Value& value, bool pretty = false);

  // A JSON form that keeps every kind of Value (dates, bytes and floats as
  // tagged objects), for files that only this system reads back.
  static std::string archive(const Value& value);
  static std::optional<Value> unarchive(const std::string& text);
};

}  // namespace platform
