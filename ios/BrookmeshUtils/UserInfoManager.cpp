#include "UserInfoManager.h"

#include "crypto/Uuid.h"
#include "foundation/Preferences.h"

using platform::Preferences;

void UserInfoManager::setUserInfo(const std::optional<std::string>& userId, const std::optional<std::string>& token,
                                  const std::optional<std::string>& inviteCode) {
  auto prefs = Preferences::standard();
  // One durable write for the three keys: all of them are kept, or none.
  prefs->set(platform::Dictionary{{"nXQUserId", userId.value_or("")},
                                  {"nXQUserToken", token.value_or("")},
                                  {"nXQUserInviteCode", inviteCode.value_or("")}});
  prefs->synchronize();
}

std::string UserInfoManager::getUserId() { return Preferences::standard()->string("nXQUserId"); }

std::string UserInfoManager::getInviteCode() { return Preferences::standard()->string("nXQUserInviteCode"); }

std::string UserInfoManager::deviceId() {
  auto prefs = Preferences::standard();
  std::string stored = prefs->string("nXQDeviceId");
  if (!stored.empty()) return stored;
  // The identifier may be in a file that fails to read: a new one would
  // replace it once the file reads again.
  if (!prefs->isReadable()) return "";
  std::string made = platform::Uuid::make();
  prefs->set("nXQDeviceId", made);
  prefs->synchronize();
  return made;
}
