// UserInfoInterface: lets the script layer store the logged-in user's id,
// token and invite code (kept by UserInfoManager in standard preferences),
// and lets native code read the id back.
#pragma once

#include <optional>
#include <string>

#include "script/BridgeModule.h"

class UserInfoInterface : public platform::BridgeModule {
 public:
  UserInfoInterface();

  // Exported: stores the three values; a null one is stored as "".
  void setUserInfo(std::optional<std::string> userId, std::optional<std::string> token,
                   std::optional<std::string> inviteCode);

  // The stored user id, "" when none is stored.
  static std::string getUserId();
};
