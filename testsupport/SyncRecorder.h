// SyncRecorder: records, while it lives, the calls that decide what a power
// cut keeps: fsync and fdatasync (with the path of the file or folder
// synced), rename and link (with both paths), in the order they were made,
// from any thread. The test binary itself defines these functions, so every
// call in the process passes through this layer on to the C library.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

class SyncRecorder {
 public:
  struct Call {
    std::string what;  // "sync", "rename" or "link"
    std::string path;  // the synced path, or the source
    std::string target;  // of a rename or a link
    std::chrono::steady_clock::time_point at;
  };

  SyncRecorder();
  ~SyncRecorder();
  SyncRecorder(const SyncRecorder&) = delete;
  SyncRecorder& operator=(const SyncRecorder&) = delete;

  std::vector<Call> calls() const;
  // The calls as lines: "sync PATH", "rename FROM TO", "link FROM TO", with
  // every path under `root` shown relative to it and each temporary file's
  // random part as "*".
  std::vector<std::string> lines(const std::string& root) const;
  // The syncs of `path` so far.
  std::vector<std::chrono::steady_clock::time_point> syncsOf(const std::string& path) const;
};

}  // namespace testsupport
