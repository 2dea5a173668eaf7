// KeyValueStorage: the script layer's key-value storage (module name
// "KeyValueStorage", reached as Bridge.storage). Keys and values are texts,
// kept in storageDirectory() by ScriptStore (never torn; a value is kept
// through a power cut once it is 2 s old). Answers are node-style:
// cb(error, value), error null or {"message": text}; reading a missing key
// answers (null, null). Writes keep to the folder's quota (StorageQuota): a
// value beyond it is refused with an error.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "BridgeModule.h"

namespace platform {

class StorageQuota;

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
  // The quota of the current container's folder, held while this module
  // lives.
  std::shared_ptr<StorageQuota> quota();
  static Value error(const std::string& message);

  std::mutex mutex_;
  std::shared_ptr<StorageQuota> quota_;
};

}  // namespace platform
