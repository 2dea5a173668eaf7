// UserInfoManager: the user information that the script layer hands down
// after a login, and the report device identifier, in standard preferences.
#pragma once

#include <optional>
#include <string>

class UserInfoManager {
 public:
  // Stores the three texts ("" for a missing one), then persists at once.
  static void setUserInfo(const std::optional<std::string>& userId, const std::optional<std::string>& token,
                          const std::optional<std::string>& inviteCode);
  static std::string getUserId();      // "" when none
  static std::string getInviteCode();  // "" when none
  // A random upper-case UUID made on first use and kept under "nXQDeviceId";
  // "" while the preferences exist but cannot be read.
  static std::string deviceId();
};
