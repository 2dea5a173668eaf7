#include "StorageQuota.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/Settings.h"

namespace platform {

namespace {

constexpr int64_t kMaxBytesLimit = int64_t{16} << 30;
constexpr int64_t kMaxKeysLimit = 1'000'000;

const char* const kAgain = "; later refusals are logged again after a value is stored";

struct Limits {
  uint64_t bytes;
  uint64_t keys;
};

// Read at each write: the settings hold them once read.
Limits limits() {
  return {static_cast<uint64_t>(Settings::positiveInteger("maxScriptStorageBytes", StorageQuota::kDefaultMaxBytes, 1,
                                                          kMaxBytesLimit)),
          static_cast<uint64_t>(Settings::positiveInteger("maxScriptStorageKeys", StorageQuota::kDefaultMaxKeys, 1,
                                                          kMaxKeysLimit))};
}

// The size of the file at `path`, or nullopt when there is none.
std::optional<uint64_t> fileSize(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

std::optional<uint64_t> freeBytes(const std::string& folder) {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
  return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}

std::string diskNote(const std::string& folder) {
  std::optional<uint64_t> free = freeBytes(folder);
  if (!free || *free >= StorageQuota::kReservedBytes) return "";
  return "; the disk is full too (" + std::to_string(*free) + " bytes free)";
}

}  // namespace

StorageQuota& StorageQuota::shared() {
  static StorageQuota& quota = *new StorageQuota();  // never destroyed: bridges may end at exit
  return quota;
}

void StorageQuota::countOnce(const std::string& folder) {
  if (folder == countedFolder_) return;
  countedFolder_ = folder;
  usage_ = Usage();
  refusing_ = false;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::error_code entryError;
    if (!entry.is_regular_file(entryError)) continue;
    usage_.bytes += entry.file_size(entryError);
    ++usage_.keys;
  }
}

void StorageQuota::refuse(const std::string& line) {
  if (!refusing_) Log::write(line + kAgain);
  refusing_ = true;
}

std::string StorageQuota::write(const std::string& folder, const std::string& path, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  countOnce(folder);
  const std::optional<uint64_t> old = fileSize(path);
  const uint64_t oldBytes = old.value_or(0);
  const uint64_t newBytes = value.size();
  const uint64_t bytes = usage_.bytes - std::min(usage_.bytes, oldBytes) + newBytes;
  const uint64_t keys = usage_.keys + (old ? 0 : 1);
  const Limits limit = limits();
  // Only growth is refused: a folder already beyond its quota may shrink.
  const bool grows = newBytes > oldBytes;
  if ((grows && bytes > limit.bytes) || (!old && keys > limit.keys)) {
    refuse("Key-value storage under " + folder + " is full: a value of " + std::to_string(newBytes) +
           " bytes is refused (it holds " + std::to_string(usage_.bytes) + " bytes in " +
           std::to_string(usage_.keys) + " keys; at most " + std::to_string(limit.bytes) + " bytes in " +
           std::to_string(limit.keys) + " keys)" + diskNote(folder));
    return "The storage is full";
  }
  std::error_code failure;
  std::filesystem::create_directories(folder, failure);
  if (grows && !failure) {
    std::optional<uint64_t> free = freeBytes(folder);
    if (free && *free < kReservedBytes + (newBytes - oldBytes)) {
      refuse("Key-value storage under " + folder + ": a value of " + std::to_string(newBytes) +
             " bytes is refused: the disk is full (" + std::to_string(*free) + " bytes free, " +
             std::to_string(kReservedBytes) + " kept for the traffic history)");
      return "The disk is full";
    }
  }
  if (failure || !Files::writeAtomically(path, value)) {
    const int code = failure ? failure.value() : errno;
    refuse("Key-value storage cannot write under " + folder + ": " + std::strerror(code));
    return "The value cannot be written";
  }
  usage_.bytes = bytes;
  usage_.keys = keys;
  refusing_ = false;
  return "";
}

std::string StorageQuota::remove(const std::string& folder, const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  countOnce(folder);
  const std::optional<uint64_t> old = fileSize(path);
  if (!old) return "";
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return std::string("The value cannot be removed: ") + std::strerror(errno);
  }
  usage_.bytes -= std::min(usage_.bytes, *old);
  usage_.keys -= std::min<uint64_t>(usage_.keys, 1);
  return "";
}

StorageQuota::Usage StorageQuota::usage(const std::string& folder) {
  std::lock_guard<std::mutex> lock(mutex_);
  countOnce(folder);
  return usage_;
}

}  // namespace platform
