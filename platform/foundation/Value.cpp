/*
 * Value keeps null, bool, int64, double, float, text, date, bytes, array or dictionary in a
 * variant, and keeps bytes and containers behind shared pointers that are copied before a change
 * while shared. The accessors convert loosely between kinds: a text is read by its leading number
 * or first letter, and a double saturates into int64. A mismatched kind yields a static empty
 * object, so a reference can always be returned. description runs the value through Describer,
 * which writes property-list style text capped at a length, and operator== compares numbers of
 * different kinds by value.
 */
#include "Value.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <string_view>

namespace platform {

namespace {

// Static so that accessors can return a reference that stays valid when the Value holds another
// kind.
const std::string& emptyText() {
  static const std::string empty;
  return empty;
}

template <typename T>
const T& emptyOf() {
  static const T empty;
  return empty;
}

const Value& nullValue() {
  static const Value null;
  return null;
}

// A double converted to int64 without undefined behaviour: truncates toward
// zero and saturates at the range ends, NaN gives 0.
int64_t saturatingInt(double d) {
  if (std::isnan(d)) return 0;
  // This literal rounds to exactly 2^63, so >= catches every double too large for int64; casting
  // one of those would be undefined.
  if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  // -2^63 is exact and fits, so mapping it to min keeps its value.
  if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

size_t skipSpace(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) i++;
  return i;
}

// The leading decimal number of a text ("  -12.5e3abc" -> "-12.5e3").
std::string leadingNumber(const std::string& s, bool allowFraction) {
  size_t i = skipSpace(s);
  size_t start = i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) i++;
  if (allowFraction) {
    if (i < s.size() && s[i] == '.') {
      i++;
      while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) i++;
    }
    size_t mantissaEnd = i;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      size_t j = i + 1;
      if (j < s.size() && (s[j] == '+' || s[j] == '-')) j++;
      size_t digits = j;
      while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) j++;
      // The exponent counts only when a digit follows: "1e+" keeps just "1".
      i = j > digits ? j : mantissaEnd;
    }
  }
  std::string number = s.substr(start, i - start);
  // std::from_chars does not accept a leading '+', so it is dropped here.
  if (!number.empty() && number[0] == '+') number.erase(0, 1);
  return number;
}

double textToDouble(const std::string& s) {
  std::string number = leadingNumber(s, true);
  double d = 0;
  auto result = std::from_chars(number.data(), number.data() + number.size(), d);
  if (result.ec == std::errc::result_out_of_range) {
    // Out of range with a negative exponent means underflow, e.g. "1e-400" gives 0; "1e400" gives
    // HUGE_VAL and "-1e400" gives -HUGE_VAL.
    bool underflow = number.find("e-") != std::string::npos || number.find("E-") != std::string::npos;
    if (underflow) return 0.0;
    return number[0] == '-' ? -HUGE_VAL : HUGE_VAL;
  }
  // An empty or sign-only number ("abc", "-") fails to parse and gives 0.
  return result.ec == std::errc() ? d : 0.0;
}

int64_t textToInt(const std::string& s) {
  std::string number = leadingNumber(s, false);
  int64_t n = 0;
  auto result = std::from_chars(number.data(), number.data() + number.size(), n);
  if (result.ec == std::errc::result_out_of_range) {
    // Overflow saturates: "99999999999999999999" gives INT64_MAX.
    return number[0] == '-' ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  return result.ec == std::errc() ? n : 0;
}

// Like NSString's boolValue: true on a leading Y, y, T, t or a non-zero digit
// (after blanks, a sign and zeros).
bool textToBool(const std::string& s) {
  size_t i = skipSpace(s);
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
  while (i < s.size() && s[i] == '0') i++;
  // E.g. "  -007" skips to '7' and is true; "000" runs off the end and is false.
  if (i >= s.size()) return false;
  char c = s[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

template <typename T>
std::string shortest(T number) {
  char buf[64];
  // std::to_chars without a format writes the shortest text that reads back to the same value.
  auto result = std::to_chars(buf, buf + sizeof buf, number);
  return std::string(buf, result.ptr);
}

std::string numberText(double d) {
  // Non-finite values get fixed words here rather than going through shortest.
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  return shortest(d);
}

std::string numberText(float f) {
  if (std::isnan(f)) return "nan";
  if (std::isinf(f)) return f > 0 ? "inf" : "-inf";
  return shortest(f);
}

// Texts inside a description are quoted unless they are a plain word.
bool needsQuotes(const std::string& s) {
  if (s.empty()) return true;
  for (unsigned char c : s) {
    // Bytes at or above 0x80 never force quotes, so UTF-8 words stay bare; an empty text is quoted
    // so that it still shows, as "".
    if (!std::isalnum(c) && c != '_' && c != '.' && c != '$' && c != '/' && c != ':' && c != '-' &&
        c < 0x80)
      return true;
  }
  return false;
}

std::string quoted(const std::string& s) {
  if (!needsQuotes(s)) return s;
  std::string out = "\"";
  // Only the quote, backslash, newline and tab are escaped; other control bytes pass through
  // unchanged.
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

// A date outside the calendar range shows as the nearest one inside it.
std::string dateText(const Date& date) {
  // floor rounds times before 1970 down: -0.5 s becomes -1, 23:59:59 of the day before, not
  // 00:00:00.
  const time_t t = static_cast<time_t>(std::floor(date.clampedToCalendarRange().timeIntervalSince1970()));
  struct tm utc {};
  char buf[64];
  if (!gmtime_r(&t, &utc) || strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &utc) == 0) return "?";
  return buf;
}

std::string bytesText(const Bytes& bytes) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "<";
  for (size_t i = 0; i < bytes.size(); i++) {
    // A space after every 4 bytes: six bytes 01..06 give "<01020304 0506>".
    if (i > 0 && i % 4 == 0) out += ' ';
    out += hex[bytes[i] >> 4];
    out += hex[bytes[i] & 15];
  }
  return out + ">";
}

// Writes a description, indented four spaces a level down to kIndentedLevels
// and no further, so that deep nesting grows the text by a constant factor
// at most; it stops once the text is longer than its limit, so that a
// caller that keeps a short start pays for no more.
class Describer {
 public:
  Describer(size_t limit, bool singleLine) : limit_(limit), singleLine_(singleLine) {}

  // Moves the text out, so each Describer gives its result once.
  std::string take() { return std::move(out_); }

  void describe(const Value& value, int depth, bool topLevel) {
    if (full()) return;
    switch (value.type()) {
      case Value::Type::Null: append("<null>"); break;
      // Bools show as 1 and 0, not as words.
      case Value::Type::Bool: append(value.boolValue() ? "1" : "0"); break;
      case Value::Type::Integer: append(std::to_string(value.intValue())); break;
      case Value::Type::Double: append(numberText(value.doubleValue())); break;
      case Value::Type::Float: append(numberText(value.floatValue())); break;
      // Only a text at the top level goes out unquoted; inside containers it is quoted when
      // needsQuotes says so.
      case Value::Type::Text: appendText(value.text(), topLevel); break;
      case Value::Type::Date: appendText(dateText(value.date()), topLevel); break;
      case Value::Type::Bytes: append(bytesText(value.bytes())); break;
      case Value::Type::Array: {
        const Array& items = value.array();
        append("(");
        // Each container loop checks full() so that a long container stops early instead of
        // walking all of its items.
        for (size_t i = 0; i < items.size() && !full(); i++) {
          if (i > 0) append(",");
          breakLine(depth + 1);
          describe(items[i], depth + 1, false);
        }
        breakLine(depth);
        append(")");
        break;
      }
      case Value::Type::Dictionary: {
        append("{");
        for (const auto& [key, item] : value.dictionary()) {
          if (full()) break;
          breakLine(depth + 1);
          appendText(key, false);
          append(" = ");
          describe(item, depth + 1, false);
          append(";");
        }
        breakLine(depth);
        append("}");
        break;
      }
    }
  }

 private:
  static constexpr int kIndentedLevels = 8;

  // Full only once strictly longer than limit_, so a cut text is recognisable by a length of
  // limit_ + 1.
  bool full() const { return out_.size() > limit_; }

  void append(std::string_view text) {
    if (full()) return;
    // Not full means size <= limit_, so the count is at least 1. E.g. limit 10, 8 written,
    // "abcdef" adds "abc" and the text becomes full at 11.
    out_.append(text.substr(0, limit_ + 1 - out_.size()));
  }

  void appendText(const std::string& text, bool topLevel) {
    if (topLevel) {
      append(text);
    } else if (!needsQuotes(text)) {
      append(text);
    } else {
      append(quoted(text));
    }
  }

  void breakLine(int depth) {
    if (singleLine_) {
      append(" ");
      return;
    }
    append("\n");
    // Indentation stops growing at kIndentedLevels, i.e. 32 spaces.
    append(std::string(static_cast<size_t>(std::min(depth, kIndentedLevels)) * 4, ' '));
  }

  const size_t limit_;
  const bool singleLine_;
  std::string out_;
};

// Numbers of different kinds are equal when they hold the same value.
bool sameNumber(const Value& a, const Value& b) {
  bool aInt = a.type() == Value::Type::Integer;
  bool bInt = b.type() == Value::Type::Integer;
  if (aInt && bInt) return a.intValue() == b.intValue();
  if (aInt || bInt) {
    int64_t i = aInt ? a.intValue() : b.intValue();
    double d = aInt ? b.doubleValue() : a.doubleValue();
    // The double must be integral and within [-2^63, 2^63) before the cast; NaN fails the trunc
    // test because NaN never equals itself.
    if (d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) return false;
    return static_cast<int64_t>(d) == i;
  }
  // Double against float is compared in double, so 0.1f and 0.1 differ.
  return a.doubleValue() == b.doubleValue();
}

}  // namespace

Value::Value() = default;
Value::Value(std::nullptr_t) {}
Value::Value(bool b) : storage_(b) {}
Value::Value(int i) : storage_(static_cast<int64_t>(i)) {}
Value::Value(unsigned int i) : storage_(static_cast<int64_t>(i)) {}
Value::Value(long i) : storage_(static_cast<int64_t>(i)) {}
Value::Value(long long i) : storage_(static_cast<int64_t>(i)) {}
Value::Value(unsigned long i) : Value(static_cast<unsigned long long>(i)) {}
Value::Value(unsigned long long i) {
  // Past the int64 range a value can only be kept approximately.
  if (i > static_cast<unsigned long long>(std::numeric_limits<int64_t>::max())) {
    storage_ = static_cast<double>(i);
  } else {
    storage_ = static_cast<int64_t>(i);
  }
}
Value::Value(double d) : storage_(d) {}
Value::Value(float f) : storage_(f) {}
// A null pointer gives an empty text.
Value::Value(const char* s) : storage_(std::string(s ? s : "")) {}
Value::Value(std::string s) : storage_(std::move(s)) {}
Value::Value(Date d) : storage_(d) {}
Value::Value(Bytes b) : storage_(std::make_shared<Bytes>(std::move(b))) {}
Value::Value(Array a) : storage_(std::make_shared<Array>(std::move(a))) {}
Value::Value(Dictionary d) : storage_(std::make_shared<Dictionary>(std::move(d))) {}

// The cast relies on the order of Type matching the order of the variant's alternatives.
Value::Type Value::type() const { return static_cast<Type>(storage_.index()); }

bool Value::isNumber() const {
  Type t = type();
  return t == Type::Integer || t == Type::Double || t == Type::Float;
}

bool Value::boolValue() const {
  switch (type()) {
    case Type::Bool: return std::get<bool>(storage_);
    case Type::Integer: return std::get<int64_t>(storage_) != 0;
    case Type::Double: return std::get<double>(storage_) != 0;
    case Type::Float: return std::get<float>(storage_) != 0;
    case Type::Text: return textToBool(std::get<std::string>(storage_));
    default: return false;
  }
}

int64_t Value::intValue() const {
  switch (type()) {
    case Type::Bool: return std::get<bool>(storage_) ? 1 : 0;
    case Type::Integer: return std::get<int64_t>(storage_);
    case Type::Double: return saturatingInt(std::get<double>(storage_));
    case Type::Float: return saturatingInt(std::get<float>(storage_));
    case Type::Text: return textToInt(std::get<std::string>(storage_));
    default: return 0;
  }
}

double Value::doubleValue() const {
  switch (type()) {
    case Type::Bool: return std::get<bool>(storage_) ? 1 : 0;
    case Type::Integer: return static_cast<double>(std::get<int64_t>(storage_));
    case Type::Double: return std::get<double>(storage_);
    case Type::Float: return std::get<float>(storage_);
    case Type::Text: return textToDouble(std::get<std::string>(storage_));
    default: return 0;
  }
}

float Value::floatValue() const {
  // A float is returned directly, without a round trip through double.
  if (type() == Type::Float) return std::get<float>(storage_);
  return static_cast<float>(doubleValue());
}

const std::string& Value::text() const {
  if (auto* s = std::get_if<std::string>(&storage_)) return *s;
  return emptyText();
}

Date Value::date() const {
  if (auto* d = std::get_if<Date>(&storage_)) return *d;
  return Date();
}

const Bytes& Value::bytes() const {
  if (auto* p = std::get_if<std::shared_ptr<Bytes>>(&storage_)) return **p;
  return emptyOf<Bytes>();
}

const Array& Value::array() const {
  if (auto* p = std::get_if<std::shared_ptr<Array>>(&storage_)) return **p;
  return emptyOf<Array>();
}

const Dictionary& Value::dictionary() const {
  if (auto* p = std::get_if<std::shared_ptr<Dictionary>>(&storage_)) return **p;
  return emptyOf<Dictionary>();
}

// Copies share their containers until one of them is changed (copy on
// write), so passing large graphs around stays cheap.
Array& Value::mutableArray() {
  // A Value of another kind is replaced by an empty array and loses its old content; a shared
  // array is cloned first, so other copies keep the old contents.
  auto* p = std::get_if<std::shared_ptr<Array>>(&storage_);
  if (!p) {
    storage_ = std::make_shared<Array>();
    p = std::get_if<std::shared_ptr<Array>>(&storage_);
  } else if (p->use_count() > 1) {
    *p = std::make_shared<Array>(**p);
  }
  return **p;
}

Dictionary& Value::mutableDictionary() {
  auto* p = std::get_if<std::shared_ptr<Dictionary>>(&storage_);
  if (!p) {
    storage_ = std::make_shared<Dictionary>();
    p = std::get_if<std::shared_ptr<Dictionary>>(&storage_);
  } else if (p->use_count() > 1) {
    *p = std::make_shared<Dictionary>(**p);
  }
  return **p;
}

const Value& Value::operator[](const std::string& key) const {
  const Dictionary& d = dictionary();
  auto it = d.find(key);
  // A missing key, or a Value that is not a dictionary, gives the shared null.
  return it == d.end() ? nullValue() : it->second;
}

bool Value::has(const std::string& key) const { return dictionary().count(key) > 0; }

// Turns a Value that is not a dictionary into one before storing.
void Value::set(const std::string& key, Value v) { mutableDictionary()[key] = std::move(v); }

void Value::remove(const std::string& key) {
  // has() is checked first so that a shared dictionary is not cloned when the key is absent, and a
  // Value of another kind is left as it is.
  if (isDictionary() && has(key)) mutableDictionary().erase(key);
}

// SIZE_MAX - 1 keeps limit_ + 1 in Describer::append from wrapping to 0.
std::string Value::description() const { return description(SIZE_MAX - 1); }

std::string Value::description(size_t limit, bool singleLine) const {
  Describer describer(limit, singleLine);
  describer.describe(*this, 0, true);
  return describer.take();
}

bool Value::operator==(const Value& other) const {
  // Numbers compare across kinds first, so Integer 1 equals Double 1.0; a Bool is no number, so
  // true differs from Integer 1.
  if (isNumber() && other.isNumber()) return sameNumber(*this, other);
  if (type() != other.type()) return false;
  switch (type()) {
    case Type::Null: return true;
    case Type::Bool: return boolValue() == other.boolValue();
    case Type::Text: return text() == other.text();
    case Type::Date: return date() == other.date();
    case Type::Bytes: return bytes() == other.bytes();
    case Type::Array: return array() == other.array();
    case Type::Dictionary: return dictionary() == other.dictionary();
    default: return false;
  }
}

}  // namespace platform
