/*
 * Gives scripts getItem, setItem and removeItem over a text key-value store, and answers each
 * through its callback with an error first, which is null on success or a dictionary with a
 * message. Keys and values are checked to be texts before any storage is touched. Reads, writes
 * and removals all go through the StorageQuota of the storage folder, which quota() makes lazily
 * under the mutex.
 */
#include "KeyValueStorage.h"

#include "StorageQuota.h"
#include "foundation/Container.h"

namespace platform {

namespace {

const char* const kFolderName = "ScriptStorage";

}  // namespace

KeyValueStorage::KeyValueStorage() {
  exportMethod("getItem:(NSString *)key callback:(Callback)callback", &KeyValueStorage::getItem);
  exportMethod("setItem:(NSString *)key value:(NSString *)value callback:(Callback)callback",
               &KeyValueStorage::setItem);
  exportMethod("removeItem:(NSString *)key callback:(Callback)callback", &KeyValueStorage::removeItem);
}

std::string KeyValueStorage::storageDirectory() { return Container::documentsPath() + "/" + kFolderName; }

std::shared_ptr<StorageQuota> KeyValueStorage::quota() {
  const std::string folder = storageDirectory();
  std::lock_guard<std::mutex> lock(mutex_);
  // The folder is worked out before the lock is taken. A quota held for another folder, because
  // the container's documents path has changed, is replaced so that storage follows the current
  // path.
  if (!quota_ || quota_->store().folder() != folder) quota_ = StorageQuota::forFolder(folder);
  return quota_;
}

Value KeyValueStorage::error(const std::string& message) { return Dictionary{{"message", message}}; }

void KeyValueStorage::getItem(const Value& key, Callback callback) {
  if (!key.isText()) {
    callback({error("The key is not a text"), Value()});
    return;
  }
  bool failed = false;
  // `failed` tells an unreadable value from a missing key: a missing key gives nullopt with
  // `failed` still false, and is answered as (null, null).
  std::optional<std::string> value = quota()->read(key.text(), &failed);
  if (failed) {
    callback({error("The stored value cannot be read"), Value()});
    return;
  }
  callback({Value(), value ? Value(*value) : Value()});
}

void KeyValueStorage::setItem(const Value& key, const Value& value, Callback callback) {
  if (!key.isText() || !value.isText()) {
    // When neither is text, the key is the one named, since the message is chosen by the key's
    // check.
    callback({error(key.isText() ? "The value is not a text" : "The key is not a text")});
    return;
  }
  // A null message means the write went through, and it becomes a null error.
  const char* refusal = StorageQuota::message(quota()->write(key.text(), value.text()));
  callback({refusal ? error(refusal) : Value()});
}

void KeyValueStorage::removeItem(const Value& key, Callback callback) {
  if (!key.isText()) {
    callback({error("The key is not a text")});
    return;
  }
  const char* failure = StorageQuota::message(quota()->remove(key.text()));
  callback({failure ? error(failure) : Value()});
}

}  // namespace platform
