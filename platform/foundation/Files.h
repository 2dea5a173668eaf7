// Small file helpers that the stand-ins share.
#pragma once

#include <optional>
#include <string>

#include "Value.h"

namespace platform {

class Files {
 public:
  static std::optional<Bytes> read(const std::string& path);
  static std::optional<std::string> readText(const std::string& path);
  // Writes through a temporary file in the same folder and a rename, so a
  // reader never sees a half-written file. With `durable` the data and the
  // folder entry are flushed to disk before it returns.
  static bool writeAtomically(const std::string& path, const std::string& data, bool durable = false);
  static bool exists(const std::string& path);
  static bool isDirectory(const std::string& path);
};

}  // namespace platform
