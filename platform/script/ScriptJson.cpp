#include "ScriptJson.h"

#include <cmath>
#include <cstddef>

#include "foundation/Json.h"

namespace platform {

namespace {

// Recurses through arrays and dictionaries so that nested dates convert too; every other type
// passes unchanged to Json::write.
Value withDatesAsSeconds(const Value& value) {
  switch (value.type()) {
    case Value::Type::Date:
      return value.date().timeIntervalSince1970();
    case Value::Type::Array: {
      Array items;
      items.reserve(value.array().size());
      for (const Value& item : value.array()) items.push_back(withDatesAsSeconds(item));
      return items;
    }
    case Value::Type::Dictionary: {
      Dictionary entries;
      for (const auto& [key, item] : value.dictionary()) entries.emplace(key, withDatesAsSeconds(item));
      return entries;
    }
    default:
      return value;
  }
}

bool isHighSurrogate(unsigned code) { return code >= 0xd800 && code <= 0xdbff; }
bool isLowSurrogate(unsigned code) { return code >= 0xdc00 && code <= 0xdfff; }

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the escape "\uXXXX" at `at`, or nullopt where none stands.
std::optional<unsigned> escapedUnitAt(const std::string& text, size_t at) {
  // Six characters are needed from `at`, so a backslash within five characters of the end yields
  // nullopt.
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned code = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    const int digit = hexDigitValue(text[i]);
    if (digit < 0) return std::nullopt;
    code = code * 16 + static_cast<unsigned>(digit);
  }
  return code;
}

// The text with every escaped surrogate that is not half of a pair written
// as the escape of U+FFFD, which JSON readers take.
std::string withLoneSurrogatesReplaced(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    if (text[at] != '\\') {
      out += text[at++];
      continue;
    }
    const std::optional<unsigned> unit = escapedUnitAt(text, at);
    if (!unit) {
      out.append(text, at, 2);  // an escape of one character, such as \\ or \"
      at += 2;
      continue;
    }
    if (isHighSurrogate(*unit)) {
      const std::optional<unsigned> next = escapedUnitAt(text, at + 6);
      if (next && isLowSurrogate(*next)) {
        out.append(text, at, 12);
        at += 12;
        continue;
      }
    }
    if (isHighSurrogate(*unit) || isLowSurrogate(*unit)) {
      out += "\\ufffd";
    } else {
      out.append(text, at, 6);
    }
    at += 6;
  }
  return out;
}

}  // namespace

std::optional<Value> ScriptJson::decode(const std::string& text, std::string* reason) {
  // Every surrogate escape starts with one of these, so a text without them is parsed as is and
  // the copy is skipped; a false hit only costs the rewrite.
  const bool escapesSurrogates = text.find("\\ud") != std::string::npos || text.find("\\uD") != std::string::npos;
  Error error;
  std::optional<Value> value = Json::parse(escapesSurrogates ? withLoneSurrogatesReplaced(text) : text, &error);
  if (!value && reason) {
    // The reader's debug description is the preferred reason; the error's general description is
    // the fallback.
    const Value& detail = error.userInfo["NSDebugDescription"];
    *reason = detail.isText() ? detail.text() : error.description;
  }
  return value;
}

std::optional<std::string> ScriptJson::encode(const Value& value) {
  return Json::write(withDatesAsSeconds(value));
}

Value ScriptJson::jsonSafe(const Value& value) {
  switch (value.type()) {
    case Value::Type::Null:
    case Value::Type::Bool:
    case Value::Type::Integer:
    case Value::Type::Text:
      return value;
    case Value::Type::Double:
    case Value::Type::Float:
      // NaN and the infinities become null, which is how JSON.stringify writes them.
      return std::isfinite(value.doubleValue()) ? value : Value();
    case Value::Type::Array: {
      Array items;
      items.reserve(value.array().size());
      for (const Value& item : value.array()) items.push_back(jsonSafe(item));
      return items;
    }
    case Value::Type::Dictionary: {
      Dictionary entries;
      for (const auto& [key, item] : value.dictionary()) entries.emplace(key, jsonSafe(item));
      return entries;
    }
    default:
      return Value();
  }
}

}  // namespace platform
