// Small file helpers that the platform layers share.
#pragma once

#include <cstdint>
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
  [[nodiscard]] static LocalFile readLocal(const std::string& path, size_t maxBytes = kLocalFileLimit);
  // What readLocal would refuse the file for, without opening it: "" when
  // it is a regular file of at most `maxBytes`.
  [[nodiscard]] static std::string localRefusal(const std::string& path, size_t maxBytes = kLocalFileLimit);

  [[nodiscard]] static std::optional<Bytes> read(const std::string& path);
  [[nodiscard]] static std::optional<std::string> readText(const std::string& path);
  // Writes through a temporary file in the same folder and a rename, so a
  // reader never sees a half-written file. With `durable` the data and the
  // folder entry are flushed to disk before it returns.
  [[nodiscard]] static bool writeAtomically(const std::string& path, const std::string& data, bool durable = false);
  [[nodiscard]] static bool exists(const std::string& path);
  [[nodiscard]] static bool isDirectory(const std::string& path);

  // Writes all `length` bytes to `fd`, carrying on after short writes and
  // interrupted calls. false with errno set when a write fails.
  [[nodiscard]] static bool writeAll(int fd, const void* data, size_t length);
  [[nodiscard]] static bool writeAll(int fd, const std::string& data) { return writeAll(fd, data.data(), data.size()); }
  // Flushes a file's data, or a folder's entries, to disk. false with errno
  // set when the path cannot be opened or flushed.
  [[nodiscard]] static bool syncFile(const std::string& path);
  [[nodiscard]] static bool syncFolder(const std::string& folder);
  // Flushes everything written to the file system that holds `path` (one
  // syncfs): many files are made durable for the price of one wait.
  [[nodiscard]] static bool syncFileSystem(const std::string& path);
  // Makes `folder` and its missing parents (mode 0700), syncing the parent of
  // each one made, so that a file later synced into it is found after a
  // power cut. True when the folder is there.
  [[nodiscard]] static bool makeFoldersDurably(const std::string& folder);
  // Bytes free for an unprivileged writer on the file system that holds
  // `path`, looked up at its nearest existing folder; nothing when that
  // cannot be told.
  [[nodiscard]] static std::optional<uint64_t> freeBytes(const std::string& path);

  // Every temporary file is named "<folder>/.<name>.tmp-XXXXXX": hidden, and
  // recognisable by whoever sweeps the folder after a crash. The updater's
  // sweep relies on the form.
  static std::string temporaryTemplate(const std::string& folder, const std::string& name);
  // Creates a new temporary file of that form with mode 0600, so files under
  // the device root stay private to the user as a phone's sandbox is. Returns
  // its descriptor (close-on-exec) and sets `path`, or -1 with errno set.
  [[nodiscard]] static int createTemporary(const std::string& folder, const std::string& name, std::string* path);
};

}  // namespace platform
