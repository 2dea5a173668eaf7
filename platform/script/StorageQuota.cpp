/*
 * Enforces per-folder byte and key limits on a ScriptStore and keeps a running count of what the
 * folder holds. forFolder hands out one shared quota per folder from a process-wide map of weak
 * pointers. Each quota counts its folder on the first write, removal or usage call, and after that
 * adjusts the count only when a store operation succeeds. A write checks the quota first and then
 * the free disk space; refusals go through refuse, which logs only the first refusal of a run
 * until a write succeeds.
 */
#include "StorageQuota.h"

#include <algorithm>
#include <map>

#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/Settings.h"

namespace platform {

namespace {

// These are the upper bounds handed to the settings lookup: 16 GiB and one million keys.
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

std::string diskNote(const std::string& folder) {
  std::optional<uint64_t> free = Files::freeBytes(folder);
  // Empty when the free space is unknown or is still at or above the reserve.
  if (!free || *free >= StorageQuota::kReservedBytes) return "";
  return "; the disk is full too (" + std::to_string(*free) + " bytes free)";
}

std::mutex quotasMutex;
// Never destroyed: bridges may end at exit. The quotas themselves go with
// the last module that holds them.
auto& quotas = *new std::map<std::string, std::weak_ptr<StorageQuota>>();

}  // namespace

const char* StorageQuota::message(Outcome outcome) {
  switch (outcome) {
    case Outcome::Done: return nullptr;
    case Outcome::StorageFull: return "The storage is full";
    case Outcome::DiskFull: return "The disk is full";
    case Outcome::NotWritten: return "The value cannot be written";
    case Outcome::NotRemoved: return "The value cannot be removed";
  }
  // Reached only for a value outside the named outcomes.
  return "The value cannot be written";
}

std::shared_ptr<StorageQuota> StorageQuota::forFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(quotasMutex);
  // For a new folder, operator[] inserts an empty entry; the erase_if below drops it along with
  // the other expired entries before the new quota is stored.
  std::shared_ptr<StorageQuota> quota = quotas[folder].lock();
  if (!quota) {
    // Entries of quotas no one holds any more go as new ones come.
    std::erase_if(quotas, [](const auto& entry) { return entry.second.expired(); });
    quota = std::make_shared<StorageQuota>(folder);
    quotas[folder] = quota;
  }
  return quota;
}

StorageQuota::StorageQuota(const std::string& folder) : store_(folder) {}

void StorageQuota::countOnce() {
  if (counted_) return;
  counted_ = true;
  usage_ = store_.usage();
}

void StorageQuota::refuse(const std::string& line) {
  if (!refusing_) Log::write(line + kAgain);
  refusing_ = true;
}

StorageQuota::Outcome StorageQuota::write(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  countOnce();
  const std::string name = ScriptStore::nameOf(key);
  const std::string& folder = store_.folder();
  const std::optional<uint64_t> old = store_.sizeOf(name);
  const uint64_t oldBytes = old.value_or(0);
  const uint64_t newBytes = value.size();
  // min keeps the unsigned subtraction from wrapping when the count is below the old size. With
  // 100 bytes counted, an old value of 30 and a new one of 50, bytes comes to 120.
  const uint64_t bytes = usage_.bytes - std::min(usage_.bytes, oldBytes) + newBytes;
  const uint64_t keys = usage_.keys + (old ? 0 : 1);
  const Limits limit = limits();
  // Only growth is refused: a folder already beyond its quota may shrink.
  const bool grows = newBytes > oldBytes;
  // A new key is refused past the key limit whatever its size. A folder holding 70 MiB under a 64
  // MiB limit still takes a 5-byte value over a 10-byte one, because that does not grow it.
  if ((grows && bytes > limit.bytes) || (!old && keys > limit.keys)) {
    refuse("Key-value storage under " + folder + " is full: a value of " + std::to_string(newBytes) +
           " bytes is refused (it holds " + std::to_string(usage_.bytes) + " bytes in " +
           std::to_string(usage_.keys) + " keys; at most " + std::to_string(limit.bytes) + " bytes in " +
           std::to_string(limit.keys) + " keys)" + diskNote(folder));
    return Outcome::StorageFull;
  }
  if (grows) {
    // The value takes room twice: in the log, then in the file.
    std::optional<uint64_t> free = Files::freeBytes(folder);
    // Growing a value by 1 MiB needs at least kReservedBytes plus 2 MiB free. When the free space
    // is unknown, the write goes through.
    if (free && *free < kReservedBytes + 2 * (newBytes - oldBytes)) {
      refuse("Key-value storage under " + folder + ": a value of " + std::to_string(newBytes) +
             " bytes is refused: the disk is full (" + std::to_string(*free) + " bytes free, " +
             std::to_string(kReservedBytes) + " kept for the traffic history)");
      return Outcome::DiskFull;
    }
  }
  if (!store_.write(name, value)) {
    refuse("Key-value storage cannot write under " + folder + ": " + store_.lastFailure());
    return Outcome::NotWritten;
  }
  // The count changes only after the store has written, so a refused or failed write leaves it as
  // it was.
  usage_.bytes = bytes;
  usage_.keys = keys;
  refusing_ = false;
  return Outcome::Done;
}

StorageQuota::Outcome StorageQuota::remove(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  countOnce();
  const std::string name = ScriptStore::nameOf(key);
  const std::optional<uint64_t> old = store_.sizeOf(name);
  // Removing an absent key returns Done without touching the store or the count.
  if (!old) return Outcome::Done;
  if (!store_.remove(name)) {
    // A failed removal logs every time, not through refuse, and does not end a run of refusals.
    Log::write("Key-value storage cannot remove a value under " + store_.folder() + ": " + store_.lastFailure());
    return Outcome::NotRemoved;
  }
  usage_.bytes -= std::min(usage_.bytes, *old);
  usage_.keys -= std::min<uint64_t>(usage_.keys, 1);
  return Outcome::Done;
}

std::optional<std::string> StorageQuota::read(const std::string& key, bool* failed) {
  return store_.read(ScriptStore::nameOf(key), failed);
}

StorageQuota::Usage StorageQuota::usage() {
  std::lock_guard<std::mutex> lock(mutex_);
  countOnce();
  return usage_;
}

}  // namespace platform
