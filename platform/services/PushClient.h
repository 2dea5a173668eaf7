// PushClient: the client of the push service. The service cannot be reached
// here: each operation is recorded and logged, tags and alias are kept as
// the service would keep them, and remote notifications come from the push
// inbox (<root>/push/), which setupWithOption starts. Safe from any thread;
// callbacks and notifications arrive on the main run loop.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "CallRecorder.h"
#include "PushInbox.h"
#include "foundation/Value.h"

namespace platform {

class PushClient {
 public:
  // The result code of a tags or alias request that the client accepted.
  static constexpr int kResultSuccess = 0;

  using TagsAliasCallback = std::function<void(int resCode, const std::optional<std::set<std::string>>& tags,
                                               const std::optional<std::string>& alias)>;

  static PushClient& shared();

  // `types`: the user-notification bits (badge 1, sound 2, alert 4).
  void registerForRemoteNotificationTypes(int types, const Value& categories);
  void setupWithOption(const Dictionary& launchOptions, const std::string& appKey, const std::string& channel,
                       bool apsForProduction);
  void registerDeviceToken(const Bytes& deviceToken);
  void handleRemoteNotification(const Dictionary& remoteInfo);

  bool setBadge(int value);
  void resetBadge();
  int badge() const;

  // Absent tags or alias leave the stored ones as they are; an empty set or
  // text clears them. The callback, if any, gets kResultSuccess and what was
  // asked for.
  void setTags(const std::optional<std::set<std::string>>& tags, const std::optional<std::string>& alias,
               TagsAliasCallback callback = {});
  void setAlias(const std::optional<std::string>& alias, TagsAliasCallback callback = {});
  std::set<std::string> tags() const;
  std::string alias() const;

  // The service hands out the registration identifier; unreachable here, it
  // stays empty.
  std::string registrationID() const;

  // Where the inbox's notifications go: the app's notification callback.
  void setRemoteNotificationHandler(PushInbox::Handler handler);
  PushInbox& inbox() { return inbox_; }

  std::vector<ServiceCall> calls() const { return recorder_.calls(); }
  std::vector<ServiceCall> calls(const std::string& operation) const { return recorder_.calls(operation); }
  // Tests: forgets calls, badge, tags and alias, stops the inbox and drops
  // its handler.
  void resetForTesting();

 private:
  PushClient();

  CallRecorder recorder_{"PushClient"};
  PushInbox inbox_;
  mutable std::mutex mutex_;
  int badge_ = 0;
  std::set<std::string> tags_;
  std::string alias_;
};

}  // namespace platform
