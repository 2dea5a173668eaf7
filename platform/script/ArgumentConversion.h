// ArgumentConversion<T>: turns a script argument (a JSON value) into the type
// that an exported method declares. The runtime's table:
//
//   number types   the number in that type; a truth value gives 0 or 1, a
//                  text its leading digits; null gives 0
//   bool           YES or NO by the value's truth; null gives NO
//   std::string    a text as it is; null gives ""; any other value its
//                  description (the value is not tested for its kind)
//   Array          an array as it is; null gives an empty array
//   Dictionary     a dictionary as it is; null gives an empty dictionary
//   Value          the value as it is, null included (for loosely typed or
//                  nullable arguments)
//   std::optional  null gives nullopt, anything else the inner conversion
//   Date           a number counts milliseconds since 1970; a text is read
//                  as "yyyy-MM-dd'T'HH:mm:ss.SSSZZZZZ"
//   Callback       not converted here: the runtime passes the script function
//                  (or a do-nothing callback for null)
//
// A value of the wrong kind for an array, dictionary or date is logged as a
// conversion error and gives the null case. Other types get a conversion by
// specialising this template in namespace platform with
// `static T convert(const Value& value)`.
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <type_traits>

#include "foundation/Date.h"
#include "foundation/Value.h"

namespace platform {

template <typename T>
struct ArgumentConversion;

template <typename T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct ArgumentConversion<T> {
  static T convert(const Value& value) { return static_cast<T>(value.intValue()); }
};

template <>
struct ArgumentConversion<bool> {
  static bool convert(const Value& value) { return value.boolValue(); }
};

template <>
struct ArgumentConversion<double> {
  static double convert(const Value& value) { return value.doubleValue(); }
};

template <>
struct ArgumentConversion<float> {
  static float convert(const Value& value) { return value.floatValue(); }
};

template <>
struct ArgumentConversion<std::string> {
  static std::string convert(const Value& value);
};

template <>
struct ArgumentConversion<Array> {
  static Array convert(const Value& value);
};

template <>
struct ArgumentConversion<Dictionary> {
  static Dictionary convert(const Value& value);
};

template <>
struct ArgumentConversion<Value> {
  static Value convert(const Value& value) { return value; }
};

template <>
struct ArgumentConversion<std::optional<Date>> {
  // nullopt for null and for a value that does not read as a date (logged).
  static std::optional<Date> convert(const Value& value);
};

template <>
struct ArgumentConversion<Date> {
  // The zero date (1 January 1970) where no date can be read.
  static Date convert(const Value& value) {
    return ArgumentConversion<std::optional<Date>>::convert(value).value_or(Date());
  }
};

template <typename T>
struct ArgumentConversion<std::optional<T>> {
  static std::optional<T> convert(const Value& value) {
    if (value.isNull()) return std::nullopt;
    return ArgumentConversion<T>::convert(value);
  }
};

}  // namespace platform
