// XQJPushInterface: the script layer's module over the push client. It sets
// the tags and the alias under which the push service addresses this device,
// and tells the script layer whether a remote notification launched the app.
//
// The launch notification lives in the shared instance (shareInstance), where
// the application delegate writes it; the runtime's own module instance reads
// it there.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/Value.h"
#include "script/BridgeModule.h"

class XQJPushInterface : public platform::BridgeModule {
 public:
  // Standard-preferences key of cachePushConfigurs and cleanPushConfigurs.
  static constexpr const char* kUserInfosKey = "KJPUSHUSERINFOS";

  XQJPushInterface();

  static std::shared_ptr<XQJPushInterface> shareInstance();

  // Exported: "setTags", "setAlias", "getPushInfos".
  void setTags(std::optional<platform::Array> tags);
  void setAlias(std::optional<std::string> alias);
  // Calls back with [{"isLaunch": "1" or "0", "userInfos": payload or {}}].
  void getPushInfos(platform::Callback callback);

  // Hands the tags to the push client as a set (a null array as the empty
  // set), with no alias.
  void setJPushTags(const std::optional<platform::Array>& tags);
  // Stores `userInfos` under kUserInfosKey; nullopt removes the key.
  static void cachePushConfigurs(const std::optional<platform::Dictionary>& userInfos);
  // Stores an empty dictionary under kUserInfosKey.
  void cleanPushConfigurs();

  // The remote notification that launched the app; written on the main
  // thread, read on the module's queue.
  std::optional<platform::Dictionary> userInfos() const;
  void setUserInfos(std::optional<platform::Dictionary> userInfos);

 private:
  mutable std::mutex mutex_;
  std::optional<platform::Dictionary> userInfos_;
};
