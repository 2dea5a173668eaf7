// KeyChainStore: one archived object per key, kept as a generic-password
// keychain item whose service and account are both the key. The object is
// stored as the foundation's archive of a Value (Json::archive), which keeps
// every kind of Value and reads back only here.
#pragma once

#include <optional>
#include <string>

#include "foundation/Value.h"

class KeyChainStore {
 public:
  // Members of a keychain query.
  static constexpr const char* kSecClass = "class";
  static constexpr const char* kSecClassGenericPassword = "genericPassword";
  static constexpr const char* kSecAttrService = "service";
  static constexpr const char* kSecAttrAccount = "account";
  static constexpr const char* kSecAttrAccessible = "accessible";

  // {class: generic password, service: key, account: key, accessible: after
  // first unlock}.
  static platform::Dictionary getKeychainQuery(const std::string& key);
  // Replaces the item of `key` with one holding the archive of `data`. A
  // failed add is logged (with the key only); the caller is not told, and
  // one that must know loads the object back.
  static void save(const std::string& key, const platform::Value& data);
  // The object stored under `key`, or nullopt when there is no item, it
  // cannot be read, or its data is no archive (logged).
  static std::optional<platform::Value> load(const std::string& key);
  static void deleteKeyData(const std::string& key);
};
