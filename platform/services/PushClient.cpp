/*
 * Stands in for the push service. Each operation is recorded. Badge, tags and alias are kept under
 * mutex_, and the getters read them back. setupWithOption starts the inbox, and the inbox hands
 * its notifications to the handler given to setRemoteNotificationHandler. Tags and alias callbacks
 * are posted to the main run loop instead of being called in place.
 */
#include "PushClient.h"

#include "foundation/RunLoop.h"

namespace platform {

namespace {

// A set becomes an array of its texts in sorted order. An absent set becomes an empty Value, which
// differs from an empty set, whose value is an empty array.
Value tagsValue(const std::optional<std::set<std::string>>& tags) {
  if (!tags) return Value();
  Array array(tags->begin(), tags->end());
  return Value(array);
}

Value optionalText(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

}  // namespace

PushClient& PushClient::shared() {
  // Never destroyed: the inbox's watcher and timers may still call it while the process exits.
  static PushClient* client = new PushClient();
  return *client;
}

PushClient::PushClient() = default;

void PushClient::registerForRemoteNotificationTypes(int types, const Value& categories) {
  recorder_.record("registerForRemoteNotificationTypes", {types, categories});
}

void PushClient::setupWithOption(const Dictionary& launchOptions, const std::string& appKey,
                                 const std::string& channel, bool apsForProduction) {
  recorder_.record("setupWithOption", {launchOptions, appKey, channel, apsForProduction});
  // PushInbox::start returns at once when the inbox has already started, so calling
  // setupWithOption again does not restart it.
  inbox_.start();
}

void PushClient::registerDeviceToken(const Bytes& deviceToken) {
  recorder_.record("registerDeviceToken", {deviceToken});
}

void PushClient::handleRemoteNotification(const Dictionary& remoteInfo) {
  recorder_.record("handleRemoteNotification", {remoteInfo});
}

bool PushClient::setBadge(int value) {
  recorder_.record("setBadge", {value});
  // A negative badge is still recorded, but it is refused and the stored badge stays as it was.
  if (value < 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  badge_ = value;
  return true;
}

void PushClient::resetBadge() {
  recorder_.record("resetBadge", {});
  std::lock_guard<std::mutex> lock(mutex_);
  badge_ = 0;
}

int PushClient::badge() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return badge_;
}

void PushClient::setTags(const std::optional<std::set<std::string>>& tags, const std::optional<std::string>& alias,
                         TagsAliasCallback callback) {
  recorder_.record("setTags", {tagsValue(tags), optionalText(alias)});
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only a value that is present replaces the stored one. An empty set is present, so it clears
    // the tags.
    if (tags) tags_ = *tags;
    if (alias) alias_ = *alias;
  }
  if (callback) {
    // The lambda holds copies of tags and alias, so the callback reports what was asked for even
    // if later calls change the stored values.
    RunLoop::main().perform([callback, tags, alias] { callback(kResultSuccess, tags, alias); });
  }
}

void PushClient::setAlias(const std::optional<std::string>& alias, TagsAliasCallback callback) {
  recorder_.record("setAlias", {optionalText(alias)});
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (alias) alias_ = *alias;
  }
  if (callback) {
    // The setAlias callback always gets no tags.
    RunLoop::main().perform([callback, alias] { callback(kResultSuccess, std::nullopt, alias); });
  }
}

std::set<std::string> PushClient::tags() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tags_;
}

std::string PushClient::alias() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return alias_;
}

std::string PushClient::registrationID() const { return ""; }

void PushClient::setRemoteNotificationHandler(PushInbox::Handler handler) { inbox_.setHandler(std::move(handler)); }

void PushClient::resetForTesting() {
  // The inbox is stopped first. setHandler then sees it not started and queues no look.
  inbox_.stop();
  inbox_.setHandler({});
  recorder_.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  badge_ = 0;
  tags_.clear();
  alias_.clear();
}

}  // namespace platform
