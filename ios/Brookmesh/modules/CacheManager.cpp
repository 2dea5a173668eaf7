/*
 * Reports to the script layer the size of its key-value storage folder. The folder path is worked
 * out from KeyValueStorage once per process and cached in a file-level optional guarded by a
 * mutex, so every instance shares it until the test hook clears it. getCacheSize reads that path,
 * takes lstat's size for the folder entry, and calls back with 0 and a log line when lstat fails.
 */
#include "CacheManager.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "foundation/Log.h"
#include "script/KeyValueStorage.h"
#include "script/ModuleRegistry.h"

BROOKMESH_EXPORT_MODULE(CacheManager)

namespace {

std::mutex cacheDirectoryMutex;
// Shared by all instances; empty until the first cacheDirectory call and again after
// resetCacheDirectoryForTesting.
std::optional<std::string> keptCacheDirectory;

}  // namespace

CacheManager::CacheManager() {
  exportMethod("getCacheSize:(Callback)callback", &CacheManager::getCacheSize);
}

void CacheManager::getCacheSize(platform::Callback callback) {
  platform::Error error;
  std::optional<uint64_t> size = itemSize(cacheDirectory(), error);
  if (!size) {
    platform::Log::format("Get chache file size error:Error Domain=%s Code=%d \"%s\"", error.domain.c_str(),
                          error.code, error.description.c_str());
  }
  // The first element is a null error; a failed lstat still answers success, with size 0.
  callback({platform::Value(), platform::Value(static_cast<unsigned long long>(size.value_or(0)))});
}

std::string CacheManager::cacheDirectory() const {
  std::lock_guard<std::mutex> lock(cacheDirectoryMutex);
  if (!keptCacheDirectory) keptCacheDirectory = platform::KeyValueStorage::storageDirectory();
  return *keptCacheDirectory;
}

void CacheManager::resetCacheDirectoryForTesting() {
  std::lock_guard<std::mutex> lock(cacheDirectoryMutex);
  keptCacheDirectory.reset();
}

std::optional<uint64_t> CacheManager::itemSize(const std::string& path, platform::Error& error) {
  struct stat attributes {};
  // lstat reports the entry itself, so a symbolic link's own size is returned, not its target's.
  if (::lstat(path.c_str(), &attributes) != 0) {
    int code = errno;
    // errno is copied first, because strerror and the string building could change it.
    error = {"NSPOSIXErrorDomain", code, path + ": " + std::strerror(code), {}};
    return std::nullopt;
  }
  return static_cast<uint64_t>(attributes.st_size);
}
