#include "KeyValueStorage.h"

#include "StorageQuota.h"
#include "crypto/Sha256.h"
#include "foundation/Container.h"
#include "foundation/Files.h"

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
  std::string refusal = StorageQuota::shared().write(storageDirectory(), pathForKey(key.text()), value.text());
  callback({refusal.empty() ? Value() : error(refusal)});
}

void KeyValueStorage::removeItem(const Value& key, Callback callback) {
  if (!key.isText()) {
    callback({error("The key is not a text")});
    return;
  }
  std::string failure = StorageQuota::shared().remove(storageDirectory(), pathForKey(key.text()));
  callback({failure.empty() ? Value() : error(failure)});
}

}  // namespace platform
