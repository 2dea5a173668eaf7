// AnalyticsClient: the client of the analytics service. The service cannot be
// reached here: every call is recorded and logged, and the online
// configuration parameters and the advertisement address come from the
// device profile ("analytics"). Safe from any thread.
#pragma once

#include <optional>
#include <string>

#include "CallRecorder.h"
#include "foundation/Value.h"

namespace platform {

class AnalyticsClient {
 public:
  using Text = std::optional<std::string>;
  using Attributes = std::optional<Dictionary>;

  static AnalyticsClient& shared();

  void startWithAppkey(const Text& appKey, int reportPolicy, const Text& channelId);
  void setAppVersion(const Text& appVersion);
  void setLogEnabled(bool value);
  void setLocation(double latitude, double longitude);

  // Page views: of a given length, or timed between begin and end.
  void logPageView(const Text& pageName, int seconds);
  void beginLogPageView(const Text& pageName);
  void endLogPageView(const Text& pageName);

  // Counted events.
  void event(const Text& eventId);
  void event(const Text& eventId, const Text& label);
  void event(const Text& eventId, const Attributes& attributes);
  void event(const Text& eventId, const Attributes& attributes, int counter);
  // Timed events: between begin and end (also under a key name), or of a
  // given length in milliseconds.
  void beginEvent(const Text& eventId);
  void endEvent(const Text& eventId);
  void beginEvent(const Text& eventId, const Text& label);
  void endEvent(const Text& eventId, const Text& label);
  void beginEventPrimarykey(const Text& eventId, const Text& primarykey, const Attributes& attributes);
  void endEventPrimarykey(const Text& eventId, const Text& primarykey);
  void eventDurations(const Text& eventId, int durations);
  void eventDurations(const Text& eventId, const Text& label, int durations);
  void eventDurations(const Text& eventId, const Attributes& attributes, int durations);

  // One online parameter, all of them, and the advertisement address; absent
  // when the service has given none.
  // A missing key (nil) is passed on as missing and finds nothing.
  std::optional<Value> getConfigParams(const Text& key);
  std::optional<Dictionary> getConfigParams();
  std::optional<std::string> getAdURL();

  std::vector<ServiceCall> calls() const { return recorder_.calls(); }
  std::vector<ServiceCall> calls(const std::string& operation) const { return recorder_.calls(operation); }
  void resetForTesting() { recorder_.clear(); }

 private:
  AnalyticsClient() = default;

  CallRecorder recorder_{"AnalyticsClient"};
};

}  // namespace platform
