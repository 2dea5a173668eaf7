#include "KeyValueStorage.h"

#include <filesystem>

#include "crypto/Sha256.h"
#include "foundation/Container.h"
#include "foundation/Files.h"
#include "foundation/Log.h"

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

std::string KeyValueStorage::pathForKey(const std::string& key) { return storageDirectory() + "/" + Sha256::hexLower(key); }

Value KeyValueStorage::error(const std::string& message) { return Dictionary{{"message", message}}; }

void KeyValueStorage::getItem(const Value& key, Callback callback) {
  if (!key.isText()) {
    callback({error("The key is not a text"), Value()});
    return;
  }
  std::string path = pathForKey(key.text());
  if (!Files::exists(path)) {
    callback({Value(), Value()});
    return;
  }
  std::optional<std::string> value = Files::readText(path);
  if (!value) {
    callback({error("The stored value cannot be read"), Value()});
    return;
  }
  callback({Value(), *value});
}

void KeyValueStorage::setItem(const Value& key, const Value& value, Callback callback) {
  if (!key.isText() || !value.isText()) {
    callback({error(key.isText() ? "The value is not a text" : "The key is not a text")});
    return;
  }
  std::error_code failure;
  std::filesystem::create_directories(storageDirectory(), failure);
  if (failure || !Files::writeAtomically(pathForKey(key.text()), value.text())) {
    Log::format("Key-value storage cannot write under %s", storageDirectory().c_str());
    callback({error("The value cannot be written")});
    return;
  }
  callback({Value()});
}

void KeyValueStorage::removeItem(const Value& key, Callback callback) {
  if (!key.isText()) {
    callback({error("The key is not a text")});
    return;
  }
  std::error_code failure;
  std::filesystem::remove(pathForKey(key.text()), failure);
  if (failure) {
    callback({error("The value cannot be removed: " + failure.message())});
    return;
  }
  callback({Value()});
}

}  // namespace platform
