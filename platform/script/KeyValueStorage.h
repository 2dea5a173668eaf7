// KeyValueStorage: the script layer's key-value storage (module name
// "KeyValueStorage", reached as Bridge.storage). Keys and values are texts.
// Each key is one file in storageDirectory(), named by the SHA-256 of the key
// so that no key can name a path, and written atomically. Answers are
// node-style: cb(error, value), error null or {"message": text}; reading a
// missing key answers (null, null). Writes keep to the storage's quota
// (StorageQuota): a value beyond it is refused with an error.
#pragma once

#include <optional>
#include <string>

#include "BridgeModule.h"

namespace platform {

class KeyValueStorage : public BridgeModule {
 public:
  KeyValueStorage();

  std::string moduleName() const override { return "KeyValueStorage"; }

  // <Documents>/ScriptStorage of the current container. Made on first write.
  static std::string storageDirectory();

  // Exported.
  void getItem(const Value& key, Callback callback);
  void setItem(const Value& key, const Value& value, Callback callback);
  void removeItem(const Value& key, Callback callback);

 private:
  static std::string pathForKey(const std::string& key);
  static Value error(const std::string& message);
};

}  // namespace platform
