#include "ScriptJson.h"

#include <cmath>

#include "foundation/Json.h"

namespace platform {

namespace {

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

}  // namespace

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
