/*
 * Forwards the script layer's user details to UserInfoManager and exposes the stored id to native
 * code; it holds no state of its own.
 */
#include "UserInfoInterface.h"

#include "UserInfoManager.h"
#include "script/ModuleRegistry.h"

BROOKMESH_EXPORT_MODULE(UserInfoInterface)

UserInfoInterface::UserInfoInterface() {
  exportMethod("setUserInfo:(NSString *)userId token:(NSString *)token inviteCode:(NSString *)inviteCode",
               &UserInfoInterface::setUserInfo);
}

void UserInfoInterface::setUserInfo(std::optional<std::string> userId, std::optional<std::string> token,
                                    std::optional<std::string> inviteCode) {
  // The optionals are passed unchanged; turning a null into "" is the manager's job.
  UserInfoManager::setUserInfo(userId, token, inviteCode);
}

std::string UserInfoInterface::getUserId() { return UserInfoManager::getUserId(); }
