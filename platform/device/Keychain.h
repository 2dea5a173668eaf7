// Keychain: generic-password items addressed by service and account, kept in
// <root>/keychain/ (folder 0700), one file (0600) per item, each written in
// full before it becomes visible. Safe from any thread and process.
#pragma once

#include <string>

#include "foundation/Value.h"

namespace platform {

class Keychain {
 public:
  enum class Status {
    Success,
    ItemNotFound,
    DuplicateItem,
    BadParameter,  // empty or overlong service or account
    IOError,       // the folder or file could not be made, read or removed
  };

  static constexpr const char* kAccessibleAfterFirstUnlock = "afterFirstUnlock";

  struct Item {
    std::string service;
    std::string account;
    std::string accessible = kAccessibleAfterFirstUnlock;
    Bytes data;
  };

  // Adds an item; DuplicateItem when one with that service and account exists.
  static Status add(const Item& item);
  // Copies the data of the item; ItemNotFound when there is none, IOError
  // when its file cannot be read back.
  static Status copyData(const std::string& service, const std::string& account, Bytes* data);
  // Removes the item; ItemNotFound when there is none.
  static Status remove(const std::string& service, const std::string& account);

  static std::string folderPath();
  static const char* describe(Status status);
};

}  // namespace platform
