/*
 * Keeps script-layer values in the keychain as generic-password items whose service and account
 * are both the caller's key. Each call builds a query dictionary with getKeychainQuery and reduces
 * it through itemFor to a Keychain item. save deletes any existing item and then adds one holding
 * the JSON archive of the value. load returns nothing on any keychain failure or data that does
 * not unarchive.
 */
#include "KeyChainStore.h"

#include "device/Keychain.h"
#include "foundation/Json.h"
#include "foundation/Log.h"

using platform::Keychain;

namespace {

// The keychain address (service and account) of a query.
Keychain::Item itemFor(const platform::Dictionary& query) {
  Keychain::Item item;
  // getKeychainQuery supplies all three keys read here, so every query built there has them.
  item.service = query.at(KeyChainStore::kSecAttrService).text();
  item.account = query.at(KeyChainStore::kSecAttrAccount).text();
  item.accessible = query.at(KeyChainStore::kSecAttrAccessible).text();
  return item;
}

}  // namespace

platform::Dictionary KeyChainStore::getKeychainQuery(const std::string& key) {
  return {{kSecClass, kSecClassGenericPassword},
          {kSecAttrService, key},
          {kSecAttrAccount, key},
          {kSecAttrAccessible, Keychain::kAccessibleAfterFirstUnlock}};
}

void KeyChainStore::save(const std::string& key, const platform::Value& data) {
  Keychain::Item item = itemFor(getKeychainQuery(key));
  // Removing first makes save a replacement, so an existing item under the key never stays beside
  // the new one.
  Keychain::remove(item.service, item.account);
  std::string archive = platform::Json::archive(data);
  item.data.assign(archive.begin(), archive.end());
  // Logged, since nothing else tells: a device identifier that cannot be
  // kept is made anew on every call.
  Keychain::Status status = Keychain::add(item);
  if (status != Keychain::Status::Success) {
    platform::Log::format("Keychain save of %s failed: %s", key.c_str(), Keychain::describe(status));
  }
}

std::optional<platform::Value> KeyChainStore::load(const std::string& key) {
  Keychain::Item item = itemFor(getKeychainQuery(key));
  platform::Bytes data;
  // Any non-success status, including no stored item, gives nullopt without a log line.
  if (Keychain::copyData(item.service, item.account, &data) != Keychain::Status::Success) return std::nullopt;
  auto object = platform::Json::unarchive(std::string(data.begin(), data.end()));
  // Only data that is found but does not unarchive is logged, which separates it from a plain
  // absence.
  if (!object) {
    platform::Log::format("Unarchive of %s failed: %s", key.c_str(), "the data is not an archive");
    return std::nullopt;
  }
  return object;
}

void KeyChainStore::deleteKeyData(const std::string& key) {
  Keychain::Item item = itemFor(getKeychainQuery(key));
  Keychain::remove(item.service, item.account);
}
