// Settings: the configuration that the app compiles in on the phone (server
// address, application keys and secrets), read from Settings.json in the main
// bundle. Each key can be overridden by an environment variable named after
// it: "interfaceServer" by BROOKMESH_INTERFACE_SERVER. Both are read once, on
// first use. A missing, unreadable (not a regular file, over 1 MiB) or broken
// file is logged once, when it is read, and counts as no settings.
#pragma once

#include <cstdint>
#include <string>

#include "Value.h"

namespace platform {

class Settings {
 public:
  // Reads the file now rather than on first use, so that the binaries log a
  // missing or broken file at start-up.
  static void load();
  static std::string string(const std::string& key);  // "" when not set
  static Value value(const std::string& key);         // null when not set
  // A whole number above zero (a number, or a text of digits), held to
  // min..max: a value outside is replaced by the nearer bound, and a value
  // that is not such a number (0, negative, not a number) by `fallback`,
  // each with one log line per key. `fallback` when not set.
  static int64_t positiveInteger(const std::string& key, int64_t fallback, int64_t min, int64_t max);
  // "interfaceServer" -> "BROOKMESH_INTERFACE_SERVER"
  static std::string environmentName(const std::string& key);

  // Tests: set one key, or forget everything so the next use reads afresh.
  static void set(const std::string& key, Value value);
  static void reset();
};

}  // namespace platform
