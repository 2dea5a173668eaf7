#include "Settings.h"

#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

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
}

void Settings::reset() {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().loaded = false;
  state().resolved.clear();
  state().file.clear();
}

}  // namespace platform
