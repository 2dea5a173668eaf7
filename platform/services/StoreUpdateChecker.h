// StoreUpdateChecker: the client that asks the app store whether a newer
// version of the app is out. The service cannot be reached here: the request
// is recorded and logged, and no update is ever offered.
#pragma once

#include <optional>
#include <string>

#include "CallRecorder.h"

namespace platform {

class StoreUpdateChecker {
 public:
  static StoreUpdateChecker& shared();

  void checkWithAppkey(const std::string& appKey, const std::optional<std::string>& channel);

  std::vector<ServiceCall> calls() const { return recorder_.calls(); }
  void resetForTesting() { recorder_.clear(); }

 private:
  StoreUpdateChecker() = default;

  CallRecorder recorder_{"StoreUpdateChecker"};
};

}  // namespace platform
