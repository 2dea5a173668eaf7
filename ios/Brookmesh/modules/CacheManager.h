// CacheManager: tells the script layer the size of its key-value storage
// folder, as the file system reports it for the folder entry itself (not the
// total of what the folder holds).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/Error.h"
#include "script/BridgeModule.h"

class CacheManager : public platform::BridgeModule {
 public:
  CacheManager();

  // Exported: calls back with [null, size in bytes]; 0, and a log line,
  // when the folder cannot be read (for one, before anything was stored).
  void getCacheSize(platform::Callback callback);

  // The key-value storage folder. Worked out on the first call in the
  // process and kept, for every instance.
  std::string cacheDirectory() const;

  // Tests: forget the kept folder, so that the next call works it out again
  // (under a new device root).
  static void resetCacheDirectoryForTesting();

 private:
  // The size of the item at `path` itself, without following a symbolic link.
  static std::optional<uint64_t> itemSize(const std::string& path, platform::Error& error);
};
