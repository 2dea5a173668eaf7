/*
 * Converts between Value graphs and JSON text through nlohmann::json. Plain parse and write map
 * each JSON kind to a Value kind and fail on kinds JSON lacks. Archive and unarchive add
 * single-member tagged objects for dates, bytes, floats and non-finite doubles, using base64 for
 * bytes. Each reader scans the raw text with nestedDeeperThan before the parser builds anything,
 * and each recursive converter that checks depth also stops past kMaxDepth. Parse failures become
 * Error values whose debug description tells depth refusals apart, which is what isTooDeep checks.
 */
#include "Json.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "Log.h"

namespace platform {

namespace {

using nlohmann::json;

// Deeper graphs than this are refused rather than risking the stack.
constexpr int kMaxDepth = Json::kDepthLimit;

const char kDateTag[] = "$date";
const char kFloatTag[] = "$float";
const char kDoubleTag[] = "$double";
const char kBytesTag[] = "$bytes";
const char kDictionaryTag[] = "$dict";

// NSDebugDescription keeps the bare detail, which isTooDeep compares; the description wraps it in
// a fixed sentence.
Error parseError(const std::string& detail) {
  Error error;
  error.domain = "NSCocoaErrorDomain";
  error.code = 3840;
  error.description = "The data couldn't be read because it isn't in the correct format. (" + detail + ")";
  error.userInfo["NSDebugDescription"] = detail;
  return error;
}

// --- base64, for bytes in archives ---

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64Encode(const Bytes& data) {
  std::string out;
  // Each started group of three bytes yields four characters: 4 bytes reserve (4+2)/3*4 = 8.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  // Takes full three-byte groups only, so rest ends as 0, 1 or 2.
  for (; i + 2 < data.size(); i += 3) {
    uint32_t n = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kBase64Alphabet[(n >> 18) & 63];
    out += kBase64Alphabet[(n >> 12) & 63];
    out += kBase64Alphabet[(n >> 6) & 63];
    out += kBase64Alphabet[n & 63];
  }
  size_t rest = data.size() - i;
  // A rest of 1 gives two digits and "=="; a rest of 2 gives three digits and "=".
  if (rest > 0) {
    uint32_t n = data[i] << 16;
    if (rest == 2) n |= data[i + 1] << 8;
    out += kBase64Alphabet[(n >> 18) & 63];
    out += kBase64Alphabet[(n >> 12) & 63];
    out += rest == 2 ? kBase64Alphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

int base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::optional<Bytes> base64Decode(const std::string& text) {
  // Only padded input is accepted, so any length not a multiple of 4 fails.
  if (text.size() % 4 != 0) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    uint32_t n = 0;
    for (size_t j = 0; j < 4; j++) {
      char c = text[i + j];
      // '=' counts only in the last group, at position 2 or 3; it still shifts n so the kept bytes
      // stay in the same bits.
      if (c == '=' && last && j >= 2) {
        pad++;
        n <<= 6;
        continue;
      }
      int d = base64Digit(c);
      // A digit after a '=' fails: "QQ=A" is refused, while "QQ==" gives one byte.
      if (d < 0 || pad > 0) return std::nullopt;
      n = (n << 6) | static_cast<uint32_t>(d);
    }
    out.push_back(static_cast<uint8_t>(n >> 16));
    // Two pads keep one byte, one pad keeps two and none keeps three.
    if (pad < 2) out.push_back(static_cast<uint8_t>((n >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<uint8_t>(n & 0xff));
  }
  return out;
}

// --- plain JSON ---

std::optional<Value> fromJson(const json& j, int depth) {
  if (depth > kMaxDepth) return std::nullopt;
  switch (j.type()) {
    case json::value_t::null: return Value();
    case json::value_t::boolean: return Value(j.get<bool>());
    case json::value_t::number_integer: return Value(j.get<int64_t>());
    case json::value_t::number_unsigned: return Value(j.get<uint64_t>());
    case json::value_t::number_float: return Value(j.get<double>());
    case json::value_t::string: return Value(j.get<std::string>());
    case json::value_t::array: {
      Array items;
      items.reserve(j.size());
      for (const auto& item : j) {
        auto value = fromJson(item, depth + 1);
        if (!value) return std::nullopt;
        items.push_back(std::move(*value));
      }
      return Value(std::move(items));
    }
    case json::value_t::object: {
      Dictionary members;
      for (const auto& [key, item] : j.items()) {
        auto value = fromJson(item, depth + 1);
        if (!value) return std::nullopt;
        members.emplace(key, std::move(*value));
      }
      return Value(std::move(members));
    }
    // Binary and discarded JSON values have no Value form.
    default: return std::nullopt;
  }
}

// A double with no fraction is written as an integer, as the platform's
// writer does ("1", not "1.0").
json numberJson(double d) {
  // A whole number below 2^53 in magnitude is written as an integer: 3.0 becomes "3", while 3.5
  // and 1e20 stay doubles; the bound keeps the int64 cast in range.
  if (d == std::trunc(d) && std::fabs(d) < 9007199254740992.0) return json(static_cast<int64_t>(d));
  return json(d);
}

std::optional<json> toJson(const Value& value, int depth) {
  // No text scan comes before a write, so this check alone bounds the recursion over a deep graph.
  if (depth > kMaxDepth) return std::nullopt;
  switch (value.type()) {
    case Value::Type::Null: return json(nullptr);
    case Value::Type::Bool: return json(value.boolValue());
    case Value::Type::Integer: return json(value.intValue());
    // Float and Double share one form; NaN or infinity fails the write instead of giving text that
    // is not JSON.
    case Value::Type::Double:
    case Value::Type::Float: {
      double d = value.doubleValue();
      if (!std::isfinite(d)) return std::nullopt;
      return numberJson(d);
    }
    case Value::Type::Text: return json(value.text());
    case Value::Type::Array: {
      json items = json::array();
      for (const Value& item : value.array()) {
        auto j = toJson(item, depth + 1);
        if (!j) return std::nullopt;
        items.push_back(std::move(*j));
      }
      return items;
    }
    case Value::Type::Dictionary: {
      json members = json::object();
      for (const auto& [key, item] : value.dictionary()) {
        auto j = toJson(item, depth + 1);
        if (!j) return std::nullopt;
        members[key] = std::move(*j);
      }
      return members;
    }
    // These kinds have no plain JSON form, so the whole write fails.
    case Value::Type::Date:
    case Value::Type::Bytes: return std::nullopt;
  }
  return std::nullopt;
}

std::string dump(const json& j, int indent) {
  // Texts that are not valid UTF-8 get U+FFFD in place of the bad bytes
  // rather than failing the whole write.
  return j.dump(indent, ' ', false, json::error_handler_t::replace);
}

// --- archive form ---
//
// Plain JSON, except that kinds JSON lacks become objects with one tagged
// member: {"$date": seconds}, {"$float": number}, {"$bytes": base64},
// {"$double": "nan" | "inf" | "-inf"}. A real dictionary whose only key
// starts with "$" is wrapped as {"$dict": {...}} so it cannot pass for a tag.

json tagged(const char* tag, json content) {
  json j = json::object();
  j[tag] = std::move(content);
  return j;
}

// Unlike toJson, this never fails and checks no depth; every kind gets some form.
json archiveJson(const Value& value) {
  switch (value.type()) {
    case Value::Type::Null: return json(nullptr);
    case Value::Type::Bool: return json(value.boolValue());
    case Value::Type::Integer: return json(value.intValue());
    case Value::Type::Double: {
      double d = value.doubleValue();
      if (std::isnan(d)) return tagged(kDoubleTag, "nan");
      if (std::isinf(d)) return tagged(kDoubleTag, d > 0 ? "inf" : "-inf");
      return json(d);
    }
    case Value::Type::Float: {
      float f = value.floatValue();
      if (std::isnan(f)) return tagged(kFloatTag, "nan");
      if (std::isinf(f)) return tagged(kFloatTag, f > 0 ? "inf" : "-inf");
      // A finite float is tagged too, so it reads back as Float rather than Double; its value is
      // widened to double for the text.
      return tagged(kFloatTag, static_cast<double>(f));
    }
    case Value::Type::Text: return json(value.text());
    case Value::Type::Date: return tagged(kDateTag, value.date().timeIntervalSince1970());
    case Value::Type::Bytes: return tagged(kBytesTag, base64Encode(value.bytes()));
    case Value::Type::Array: {
      json items = json::array();
      for (const Value& item : value.array()) items.push_back(archiveJson(item));
      return items;
    }
    case Value::Type::Dictionary: {
      json members = json::object();
      for (const auto& [key, item] : value.dictionary()) members[key] = archiveJson(item);
      const Dictionary& d = value.dictionary();
      // Only a one-member object can pass for a tag, because unarchiveJson tests for size 1. A
      // real dictionary {"$date": 5} is written {"$dict": {"$date": 5}}, while {"$a": 1, "b": 2}
      // stays plain.
      if (d.size() == 1 && d.begin()->first.starts_with("$")) return tagged(kDictionaryTag, std::move(members));
      return members;
    }
  }
  return json(nullptr);
}

std::optional<double> taggedNumber(const json& j) {
  // Finite values arrive as numbers and the three non-finite ones as the strings that archiveJson
  // writes.
  if (j.is_number()) return j.get<double>();
  if (!j.is_string()) return std::nullopt;
  const std::string& s = j.get_ref<const std::string&>();
  if (s == "nan") return std::numeric_limits<double>::quiet_NaN();
  if (s == "inf") return std::numeric_limits<double>::infinity();
  if (s == "-inf") return -std::numeric_limits<double>::infinity();
  return std::nullopt;
}

std::optional<Value> unarchiveJson(const json& j, int depth);

// An archived date outside the calendar range (a damaged or hand-edited
// file) is read as the nearest date inside it.
Date archivedDate(double seconds) {
  const Date date(seconds);
  if (date.isInCalendarRange()) return date;
  const Date clamped = date.clampedToCalendarRange();
  Log::format("Archived date %g is outside the years 1 to 9999; read as %s", seconds,
              clamped.format("yyyy-MM-dd HH:mm:ss").c_str());
  return clamped;
}

std::optional<Value> unarchiveTagged(const std::string& tag, const json& content, int depth) {
  if (tag == kDateTag) {
    if (!content.is_number()) return std::nullopt;
    return Value(archivedDate(content.get<double>()));
  }
  if (tag == kFloatTag) {
    auto d = taggedNumber(content);
    if (!d) return std::nullopt;
    // Narrows back the double that archiveJson widened.
    return Value(static_cast<float>(*d));
  }
  if (tag == kDoubleTag) {
    auto d = taggedNumber(content);
    if (!d) return std::nullopt;
    return Value(*d);
  }
  if (tag == kBytesTag) {
    if (!content.is_string()) return std::nullopt;
    auto bytes = base64Decode(content.get<std::string>());
    if (!bytes) return std::nullopt;
    return Value(std::move(*bytes));
  }
  // kDictionaryTag: the wrapped members are an ordinary dictionary.
  if (!content.is_object()) return std::nullopt;
  // Each wrapped member is unarchived on its own, so {"$dict": {"$date": 5}} gives a dictionary
  // whose "$date" member is Integer 5.
  Dictionary members;
  for (const auto& [key, item] : content.items()) {
    auto value = unarchiveJson(item, depth + 1);
    if (!value) return std::nullopt;
    members.emplace(key, std::move(*value));
  }
  return Value(std::move(members));
}

bool isTag(const std::string& key) {
  return key == kDateTag || key == kFloatTag || key == kDoubleTag || key == kBytesTag || key == kDictionaryTag;
}

std::optional<Value> unarchiveJson(const json& j, int depth) {
  if (depth > kMaxDepth) return std::nullopt;
  // A one-member object with a tag key is read as that kind; objects with other "$" keys fall
  // through to plain dictionaries.
  if (j.is_object() && j.size() == 1 && isTag(j.begin().key())) {
    return unarchiveTagged(j.begin().key(), j.begin().value(), depth);
  }
  if (j.is_array()) {
    Array items;
    items.reserve(j.size());
    for (const auto& item : j) {
      auto value = unarchiveJson(item, depth + 1);
      if (!value) return std::nullopt;
      items.push_back(std::move(*value));
    }
    return Value(std::move(items));
  }
  if (j.is_object()) {
    Dictionary members;
    for (const auto& [key, item] : j.items()) {
      auto value = unarchiveJson(item, depth + 1);
      if (!value) return std::nullopt;
      members.emplace(key, std::move(*value));
    }
    return Value(std::move(members));
  }
  // Scalars go through the plain JSON mapping.
  return fromJson(j, depth);
}

// Whether the text opens more than `limit` arrays and objects inside one
// another, found in one pass before anything is built: a text nested a
// million deep would otherwise cost the parser far more than its length.
bool nestedDeeperThan(const std::string& text, int limit) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); i++) {
    const char c = text[i];
    if (inString) {
      // A backslash skips the next character, so an escaped quote does not end the string;
      // brackets inside strings never count, and ["[[["] has depth 1.
      if (c == '\\') {
        i++;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // Stops at the first level past the limit: with limit 2, the text "[[[" fails on its third
      // bracket.
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      depth--;
    }
  }
  return false;
}

std::string tooDeepDetail() { return "nested more than " + std::to_string(Json::kDepthLimit) + " levels deep"; }

std::optional<json> parseJson(const std::string& text, int depthLimit, std::string* detail) {
  // Refused before json::parse, so a deeply nested text never reaches the recursive parser.
  if (nestedDeeperThan(text, depthLimit)) {
    if (detail) *detail = tooDeepDetail();
    return std::nullopt;
  }
  try {
    return json::parse(text);
  } catch (const json::exception& e) {
    if (detail) *detail = e.what();
    return std::nullopt;
  }
}

}  // namespace

std::optional<Value> Json::parse(const std::string& text, Error* error) {
  std::string detail;
  auto j = parseJson(text, kDepthLimit, &detail);
  if (!j) {
    if (error) *error = parseError(detail);
    return std::nullopt;
  }
  auto value = fromJson(*j, 0);
  // The text scan already passed, so a failure here is reported as too deep.
  if (!value && error) *error = parseError(tooDeepDetail());
  return value;
}

bool Json::isTooDeep(const Error& error) {
  // Looks the key up without inserting it into userInfo.
  const Value& detail = error.userInfo.count("NSDebugDescription") ? error.userInfo.at("NSDebugDescription") : Value();
  return error.code == 3840 && detail.text() == tooDeepDetail();
}

std::optional<Value> Json::parse(const Bytes& data, Error* error) {
  // The bytes become a string unchanged; UTF-8 is left to the parser.
  return parse(std::string(data.begin(), data.end()), error);
}

std::optional<std::string> Json::write(const Value& value, bool pretty) {
  auto j = toJson(value, 0);
  if (!j) return std::nullopt;
  // Indent -1 gives compact single-line text; 2 indents each level by two spaces.
  return dump(*j, pretty ? 2 : -1);
}

std::string Json::archive(const Value& value) { return dump(archiveJson(value), -1); }

std::optional<Value> Json::unarchive(const std::string& text) {
  // A tagged value takes a level of its own in the text, so an archive of
  // a graph kDepthLimit deep has up to twice as many.
  auto j = parseJson(text, 2 * kDepthLimit + 1, nullptr);
  if (!j) return std::nullopt;
  return unarchiveJson(*j, 0);
}

}  // namespace platform
