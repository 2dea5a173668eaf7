// Value: the object graph that crosses between the system's classes, the
// preferences, JSON and the script layer. A value is null, a truth value, an
// integer, a double, a single-precision float, a text, a date, bytes, an
// array or a dictionary with text keys. Values are copied by value.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Date.h"

namespace platform {

// The kinds of value. Declared ahead of the container names below, whose
// names the enumerators share, so that neither hides the other.
enum class ValueType { Null, Bool, Integer, Double, Float, Text, Date, Bytes, Array, Dictionary };

class Value;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value>;
using Bytes = std::vector<uint8_t>;

class Value {
 public:
  using Type = ValueType;

  Value();                         // null
  Value(std::nullptr_t);           // null
  Value(bool b);
  Value(int i);
  Value(unsigned int i);
  Value(long i);
  Value(long long i);
  Value(unsigned long i);
  Value(unsigned long long i);
  Value(double d);
  Value(float f);
  Value(const char* s);
  Value(std::string s);
  Value(Date d);
  Value(Bytes b);
  Value(Array a);
  Value(Dictionary d);

  Type type() const;
  bool isNull() const { return type() == Type::Null; }
  bool isBool() const { return type() == Type::Bool; }
  // Integer, Double or Float (a truth value is not a number here).
  bool isNumber() const;
  bool isText() const { return type() == Type::Text; }
  bool isDate() const { return type() == Type::Date; }
  bool isBytes() const { return type() == Type::Bytes; }
  bool isArray() const { return type() == Type::Array; }
  bool isDictionary() const { return type() == Type::Dictionary; }

  // Numeric readings of numbers and truth values, like NSNumber's accessors;
  // texts are parsed as a number's leading digits ("12abc" gives 12), like
  // NSString's; anything else reads as 0 / false.
  bool boolValue() const;
  int64_t intValue() const;
  double doubleValue() const;
  float floatValue() const;

  // The text of a Text value, or "" for any other kind.
  const std::string& text() const;
  // The date of a Date value, or the zero date for any other kind.
  Date date() const;
  const Bytes& bytes() const;
  const Array& array() const;
  const Dictionary& dictionary() const;
  Array& mutableArray();            // turns a non-array into an empty array first
  Dictionary& mutableDictionary();  // turns a non-dictionary into an empty dictionary first

  // Dictionary member access; a missing key (or a non-dictionary) gives null.
  const Value& operator[](const std::string& key) const;
  bool has(const std::string& key) const;
  void set(const std::string& key, Value v);
  void remove(const std::string& key);

  // A readable rendering for log lines, like the platform's description of an
  // object graph: texts unquoted at top level, dictionaries as { key = value; }.
  std::string description() const;
  // The same made only as far as a caller keeps it: the whole description
  // when it has at most `limit` bytes, else its first `limit` + 1 bytes
  // (which may end inside a UTF-8 sequence), so a large graph costs no more
  // than the part kept. With `singleLine` members are parted by a space
  // instead of a line break and indentation.
  std::string description(size_t limit, bool singleLine = false) const;

  bool operator==(const Value& other) const;
  bool operator!=(const Value& other) const { return !(*this == other); }

 private:
  using Storage = std::variant<std::monostate, bool, int64_t, double, float, std::string, Date,
                               std::shared_ptr<Bytes>, std::shared_ptr<Array>,
                               std::shared_ptr<Dictionary>>;
  Storage storage_;
};

}  // namespace platform
