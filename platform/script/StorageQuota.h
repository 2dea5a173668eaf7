// StorageQuota: the limits of the script storage's folder. It holds at most
// "maxScriptStorageBytes" bytes of values (64 MiB) in "maxScriptStorageKeys"
// keys (10,000), from the settings, and never takes the last kReservedBytes
// of the disk, which the traffic history needs more. A write that would go
// beyond is refused and writes nothing; a folder already beyond (made by an
// earlier release) keeps what it holds, and a removal or a smaller value is
// still taken.
//
// The folder is counted once, at its first write; from then on each write
// and removal that goes through here keeps the count, so a write costs one
// look at its own file. Refusals are logged once for each stretch of them:
// the stretch ends when a value is stored again. Safe from any thread; the
// storage modules of every bridge share it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace platform {

class StorageQuota {
 public:
  static constexpr int64_t kDefaultMaxBytes = 64 << 20;
  static constexpr int64_t kDefaultMaxKeys = 10000;
  static constexpr uint64_t kReservedBytes = 64 << 20;

  struct Usage {
    uint64_t bytes = 0;
    uint64_t keys = 0;
  };

  static StorageQuota& shared();

  // Writes `value` as the file `path` of `folder` (made when missing) when
  // the quota allows. Answers "" when stored, else the refusal for the
  // script.
  std::string write(const std::string& folder, const std::string& path, const std::string& value);
  // Removes the file `path` of `folder`; "" when it is gone, else why not.
  std::string remove(const std::string& folder, const std::string& path);

  // What the folder holds as counted; tests.
  Usage usage(const std::string& folder);

 private:
  StorageQuota() = default;
  // Caller holds mutex_.
  void countOnce(const std::string& folder);
  void refuse(const std::string& line);

  std::mutex mutex_;
  std::string countedFolder_;
  Usage usage_;
  bool refusing_ = false;
};

}  // namespace platform
