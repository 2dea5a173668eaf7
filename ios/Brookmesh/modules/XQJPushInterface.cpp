/*
 * Script-facing push module. Tags and alias go to the shared push client. The launch notification
 * is read from the shared instance, not from the runtime's own instance, so whatever the delegate
 * stored there is what getPushInfos reports. Static helpers cache or clear a payload in standard
 * preferences under kUserInfosKey.
 */
#include "XQJPushInterface.h"

#include <set>

#include "foundation/Log.h"
#include "foundation/Preferences.h"
#include "script/ModuleRegistry.h"
#include "services/PushClient.h"

BROOKMESH_EXPORT_MODULE(XQJPushInterface)

XQJPushInterface::XQJPushInterface() {
  exportMethod("setTags:(NSArray *)tags", &XQJPushInterface::setTags);
  exportMethod("setAlias:(NSString *)alias", &XQJPushInterface::setAlias);
  exportMethod("getPushInfos:(Callback)callback", &XQJPushInterface::getPushInfos);
}

std::shared_ptr<XQJPushInterface> XQJPushInterface::shareInstance() {
  // A function-local static is created once, on first call, with thread-safe initialisation, and
  // lives for the rest of the process.
  static const std::shared_ptr<XQJPushInterface> instance = std::make_shared<XQJPushInterface>();
  return instance;
}

void XQJPushInterface::setTags(std::optional<platform::Array> tags) { setJPushTags(tags); }

void XQJPushInterface::setAlias(std::optional<std::string> alias) {
  platform::PushClient::shared().setAlias(alias);
}

void XQJPushInterface::getPushInfos(platform::Callback callback) {
  // Reads the shared instance rather than `this`, since the delegate writes the launch payload
  // there.
  auto launchInfos = shareInstance()->userInfos();
  platform::Dictionary answer;
  // An empty payload counts as no launch, the same as none, and both give "0" with an empty
  // dictionary.
  if (launchInfos && !launchInfos->empty()) {
    answer = {{"isLaunch", "1"}, {"userInfos", *launchInfos}};
  } else {
    answer = {{"isLaunch", "0"}, {"userInfos", platform::Dictionary()}};
  }
  callback({answer});
}

void XQJPushInterface::setJPushTags(const std::optional<platform::Array>& tags) {
  std::set<std::string> tagSet;
  size_t ignored = 0;
  std::string firstIgnored;
  // A null array iterates as empty. For ["a", 3, "a", null] the set is {"a"}, two tags are
  // ignored, and the first ignored one's description is kept for the log.
  for (const auto& tag : tags.value_or(platform::Array())) {
    if (tag.isText()) {
      tagSet.insert(tag.text());
    } else if (ignored++ == 0) {
      firstIgnored = tag.description(platform::Log::kLineLimit);
    }
  }
  // One line for the call, however many tags it ignores.
  if (ignored == 1) {
    platform::Log::format("setJPushTags: ignoring a tag that is not a text: %s", firstIgnored.c_str());
  } else if (ignored > 1) {
    platform::Log::format("setJPushTags: ignoring %zu tags that are not texts, the first: %s", ignored,
                          firstIgnored.c_str());
  }
  // A set drops duplicate tags; nullopt leaves the alias out of this call.
  platform::PushClient::shared().setTags(tagSet, std::nullopt);
}

void XQJPushInterface::cachePushConfigurs(const std::optional<platform::Dictionary>& userInfos) {
  auto preferences = platform::Preferences::standard();
  // Nullopt deletes the key, while cleanPushConfigurs stores an empty dictionary, so a later read
  // can tell the two apart.
  if (userInfos) {
    preferences->set(kUserInfosKey, *userInfos);
  } else {
    preferences->remove(kUserInfosKey);
  }
}

void XQJPushInterface::cleanPushConfigurs() {
  platform::Preferences::standard()->set(kUserInfosKey, platform::Dictionary());
}

std::optional<platform::Dictionary> XQJPushInterface::userInfos() const {
  // The copy is made under the lock, so the caller never sees a half-written payload.
  std::lock_guard<std::mutex> lock(mutex_);
  return userInfos_;
}

void XQJPushInterface::setUserInfos(std::optional<platform::Dictionary> userInfos) {
  std::lock_guard<std::mutex> lock(mutex_);
  userInfos_ = std::move(userInfos);
}
