// StorageQuota: the limits of one script storage folder, and the way to its
// values (ScriptStore). It holds at most "maxScriptStorageBytes" bytes of
// values (64 MiB) in "maxScriptStorageKeys" keys (10,000), from the
// settings, and never takes the last kReservedBytes of the disk, which the
// traffic history needs more. A write that would go beyond is refused and
// writes nothing; a folder already beyond (made by an earlier release) keeps
// what it holds, and a removal or a smaller value is still taken.
//
// There is one quota per folder (forFolder), shared by the storage modules
// of every bridge while any of them holds it. The folder is counted once,
// when the quota is made; from then on each write and removal keeps the
// count. Refusals are logged once for each stretch of them: the stretch ends
// when a value is stored again. Safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ScriptStore.h"

namespace platform {

class StorageQuota {
 public:
  static constexpr int64_t kDefaultMaxBytes = 64 << 20;
  static constexpr int64_t kDefaultMaxKeys = 10000;
  static constexpr uint64_t kReservedBytes = 64 << 20;

  using Usage = ScriptStore::Usage;

  // What a write or a removal came to.
  enum class Outcome { Done, StorageFull, DiskFull, NotWritten, NotRemoved };
  // The text the script gets for a refusal ("The storage is full", ...);
  // nullptr for Done.
  static const char* message(Outcome outcome);

  // The quota of `folder`, made (and the folder counted) when none is held.
  static std::shared_ptr<StorageQuota> forFolder(const std::string& folder);

  explicit StorageQuota(const std::string& folder);

  // Stores `value` under `key` when the quota allows.
  Outcome write(const std::string& key, const std::string& value);
  // Removes the value of `key`; Done when it is gone.
  Outcome remove(const std::string& key);
  // The value of `key`: nullopt when there is none, or when it cannot be
  // read (then `failed` is set).
  std::optional<std::string> read(const std::string& key, bool* failed);

  // What the folder holds as counted.
  Usage usage();
  ScriptStore& store() { return store_; }

 private:
  void countOnce();  // caller holds mutex_
  void refuse(const std::string& line);

  std::mutex mutex_;
  ScriptStore store_;
  bool counted_ = false;
  Usage usage_;
  bool refusing_ = false;
};

}  // namespace platform
