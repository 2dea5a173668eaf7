#include "Settings.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "Bundle.h"
#include "Files.h"
#include "Json.h"
#include "Log.h"

namespace platform {

namespace {

constexpr size_t kSettingsLimit = 1 << 20;

struct State {
  std::mutex mutex;
  bool loaded = false;
  // The resolved value of each key looked up so far (nullopt: not set), so
  // that file and environment are each read once.
  std::map<std::string, std::optional<Value>> resolved;
  Dictionary file;
  // Keys whose value out of range or not a number has been logged.
  std::set<std::string> clamped;
};

State& state() {
  static State& s = *new State();  // never destroyed: read by threads until exit
  return s;
}

// Every outcome but a good file is logged: without its settings the app
// runs with no server and no keys, which should not go unnoticed.
Dictionary readSettingsFile() {
  auto bundle = Bundle::main();
  const std::string path = bundle->bundlePath() + "/Settings.json";
  LocalFile file = Files::readLocal(path, kSettingsLimit);
  if (!file.contents) {
    Log::write("Settings file " + path + (file.missing ? " is missing" : " is unreadable: " + file.refusal) +
               "; no setting is configured but by environment variables");
    return {};
  }
  Error error;
  auto settings = Json::parse(*file.contents, &error);
  if (!settings || !settings->isDictionary()) {
    Log::write("Settings file " + path + " is broken: " + (settings ? "not an object" : error.description));
    return {};
  }
  return settings->dictionary();
}

std::optional<Value> fromEnvironment(const std::string& key) {
  const char* value = std::getenv(Settings::environmentName(key).c_str());
  if (!value) return std::nullopt;
  return Value(std::string(value));
}

// Caller holds the state's mutex.
void loadOnce() {
  State& s = state();
  if (s.loaded) return;
  s.file = readSettingsFile();
  s.loaded = true;
}

// Caller holds the state's mutex.
const std::optional<Value>& lookUp(const std::string& key) {
  State& s = state();
  loadOnce();
  auto it = s.resolved.find(key);
  if (it != s.resolved.end()) return it->second;
  std::optional<Value> value = fromEnvironment(key);
  if (!value) {
    auto inFile = s.file.find(key);
    if (inFile != s.file.end()) value = inFile->second;
  }
  return s.resolved.emplace(key, std::move(value)).first->second;
}

}  // namespace

void Settings::load() {
  std::lock_guard<std::mutex> lock(state().mutex);
  loadOnce();
}

Value Settings::value(const std::string& key) {
  std::lock_guard<std::mutex> lock(state().mutex);
  const auto& value = lookUp(key);
  return value ? *value : Value();
}

std::string Settings::string(const std::string& key) {
  Value v = value(key);
  if (v.isText()) return v.text();
  if (v.isNumber() || v.isBool()) return v.description();
  return "";
}

namespace {

// A whole number above zero as a setting may hold it: a number (its whole
// part), or a text of digits from the environment. A text too long for 64
// bits reads as the largest number. nullopt for anything else.
std::optional<int64_t> positiveWhole(const Value& value) {
  if (value.isNumber() && !value.isBool()) {
    int64_t n = value.intValue();  // saturates
    if (n > 0) return n;
    return std::nullopt;
  }
  if (!value.isText()) return std::nullopt;
  const std::string& text = value.text();
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  long long parsed = std::strtoll(text.c_str(), &end, 10);
  if (*end != '\0') return std::nullopt;
  if (errno == ERANGE) return INT64_MAX;
  if (parsed <= 0) return std::nullopt;
  return parsed;
}

}  // namespace

int64_t Settings::positiveInteger(const std::string& key, int64_t fallback, int64_t min, int64_t max) {
  Value setting = value(key);
  if (setting.isNull()) return fallback;
  std::optional<int64_t> n = positiveWhole(setting);
  if (n && *n >= min && *n <= max) return *n;
  const int64_t used = !n ? fallback : *n < min ? min : max;
  std::lock_guard<std::mutex> lock(state().mutex);
  if (state().clamped.insert(key).second) {
    const std::string why = n ? "is outside " + std::to_string(min) + " to " + std::to_string(max)
                              : std::string("is not a whole number above zero");
    Log::write("Setting " + key + " = " + setting.description() + " " + why + "; using " + std::to_string(used));
  }
  return used;
}

std::string Settings::environmentName(const std::string& key) {
  std::string name = "BROOKMESH_";
  for (size_t i = 0; i < key.size(); i++) {
    unsigned char c = key[i];
    if (std::isupper(c) && i > 0) {
      unsigned char before = key[i - 1];
      bool nextIsLower = i + 1 < key.size() && std::islower(static_cast<unsigned char>(key[i + 1]));
      // "interfaceServer" -> INTERFACE_SERVER; "qqGroupURLKey" -> QQ_GROUP_URL_KEY
      if (std::islower(before) || std::isdigit(before) || (std::isupper(before) && nextIsLower)) name += '_';
    }
    name += std::isalnum(c) ? static_cast<char>(std::toupper(c)) : '_';
  }
  return name;
}

void Settings::set(const std::string& key, Value value) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().resolved[key] = std::move(value);
  state().clamped.erase(key);
}

void Settings::reset() {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().loaded = false;
  state().resolved.clear();
  state().file.clear();
  state().clamped.clear();
}

}  // namespace platform
