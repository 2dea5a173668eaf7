/*
 * Records each analytics operation through the client's CallRecorder, under an operation name
 * built from the call's form, such as "event:attributes:counter". Absent texts and dictionaries
 * become empty Values, so every argument keeps its position in the recorded array. The three
 * getters also record their call, then answer from the current device profile instead of a
 * service. The recorder is the client's only state, and shared() hands out one instance.
 */
#include "AnalyticsClient.h"

#include "device/DeviceProfile.h"

namespace platform {

namespace {

// An absent text becomes an empty Value instead of being dropped, so event(nullopt, "x") still
// records two arguments, the first one empty.
Value v(const AnalyticsClient::Text& text) { return text ? Value(*text) : Value(); }
Value v(const AnalyticsClient::Attributes& attributes) { return attributes ? Value(*attributes) : Value(); }

}  // namespace

// The function-local static is built on first use, and the language makes that initialization safe
// when several threads call at once.
AnalyticsClient& AnalyticsClient::shared() {
  static AnalyticsClient client;
  return client;
}

void AnalyticsClient::startWithAppkey(const Text& appKey, int reportPolicy, const Text& channelId) {
  recorder_.record("startWithAppkey", {v(appKey), reportPolicy, v(channelId)});
}

void AnalyticsClient::setAppVersion(const Text& appVersion) { recorder_.record("setAppVersion", {v(appVersion)}); }

void AnalyticsClient::setLogEnabled(bool value) { recorder_.record("setLogEnabled", {value}); }

void AnalyticsClient::setLocation(double latitude, double longitude) {
  recorder_.record("setLocation", {latitude, longitude});
}

void AnalyticsClient::logPageView(const Text& pageName, int seconds) {
  recorder_.record("logPageView", {v(pageName), seconds});
}

void AnalyticsClient::beginLogPageView(const Text& pageName) { recorder_.record("beginLogPageView", {v(pageName)}); }

void AnalyticsClient::endLogPageView(const Text& pageName) { recorder_.record("endLogPageView", {v(pageName)}); }

void AnalyticsClient::event(const Text& eventId) { recorder_.record("event", {v(eventId)}); }

void AnalyticsClient::event(const Text& eventId, const Text& label) {
  // Each overload records under its own operation name, so calls("event:label") finds only the
  // label form and never the one-argument event.
  recorder_.record("event:label", {v(eventId), v(label)});
}

void AnalyticsClient::event(const Text& eventId, const Attributes& attributes) {
  recorder_.record("event:attributes", {v(eventId), v(attributes)});
}

void AnalyticsClient::event(const Text& eventId, const Attributes& attributes, int counter) {
  recorder_.record("event:attributes:counter", {v(eventId), v(attributes), counter});
}

void AnalyticsClient::beginEvent(const Text& eventId) { recorder_.record("beginEvent", {v(eventId)}); }

void AnalyticsClient::endEvent(const Text& eventId) { recorder_.record("endEvent", {v(eventId)}); }

void AnalyticsClient::beginEvent(const Text& eventId, const Text& label) {
  recorder_.record("beginEvent:label", {v(eventId), v(label)});
}

void AnalyticsClient::endEvent(const Text& eventId, const Text& label) {
  recorder_.record("endEvent:label", {v(eventId), v(label)});
}

void AnalyticsClient::beginEventPrimarykey(const Text& eventId, const Text& primarykey, const Attributes& attributes) {
  recorder_.record("beginEvent:primarykey:attributes", {v(eventId), v(primarykey), v(attributes)});
}

void AnalyticsClient::endEventPrimarykey(const Text& eventId, const Text& primarykey) {
  recorder_.record("endEvent:primarykey", {v(eventId), v(primarykey)});
}

void AnalyticsClient::eventDurations(const Text& eventId, int durations) {
  recorder_.record("event:durations", {v(eventId), durations});
}

void AnalyticsClient::eventDurations(const Text& eventId, const Text& label, int durations) {
  recorder_.record("event:label:durations", {v(eventId), v(label), durations});
}

void AnalyticsClient::eventDurations(const Text& eventId, const Attributes& attributes, int durations) {
  recorder_.record("event:attributes:durations", {v(eventId), v(attributes), durations});
}

std::optional<Value> AnalyticsClient::getConfigParams(const Text& key) {
  // The call is recorded before the lookup, so a miss still shows up in the history.
  recorder_.record("getConfigParams", {v(key)});
  auto params = DeviceProfile::current()->analyticsOnlineParams;
  // No value in three cases: no key, no parameters in the profile, or a key that is not among
  // them. For example, key "a" with parameters {"b": 1} gives nullopt.
  if (!key || !params || !params->count(*key)) return std::nullopt;
  return params->at(*key);
}

std::optional<Dictionary> AnalyticsClient::getConfigParams() {
  recorder_.record("getConfigParams", {});
  // Returns whatever the profile holds, and is absent when it holds no parameters.
  return DeviceProfile::current()->analyticsOnlineParams;
}

std::optional<std::string> AnalyticsClient::getAdURL() {
  recorder_.record("getAdURL", {});
  return DeviceProfile::current()->analyticsAdURL;
}

}  // namespace platform
