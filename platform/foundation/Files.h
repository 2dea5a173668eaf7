// Small file helpers that the platform layers share.
#pragma once

#include <optional>
#include <string>

#include "Value.h"

namespace platform {

// What readLocal found: the contents, or why the file was not read.
struct LocalFile {
  std::optional<std::string> contents;
  bool missing = false;  // nothing at the path (refusal then says so)
  std::string refusal;   // one phrase: "not a regular file", "larger than 1048576 bytes", ...
};

class Files {
 public:
  static constexpr size_t kLocalFileLimit = 1 << 20;

  // Reads a file that someone else may have put in place (a profile, a
  // notification, settings): only a regular file of at most `maxBytes` is
  // read, and nothing blocks, so a FIFO, a device or a huge file is refused
  // at once rather than hanging or exhausting the process.
  static LocalFile readLocal(const std::string& path, size_t maxBytes = kLocalFileLimit);
  // What readLocal would refuse the file for, without opening it: "" when
  // it is a regular file of at most `maxBytes`.
  static std::string localRefusal(const std::string& path, size_t maxBytes = kLocalFileLimit);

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
