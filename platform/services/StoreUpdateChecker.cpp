/*
 * Each update check is only recorded with its app key and its channel, which is the empty value
 * when absent.
 */
#include "StoreUpdateChecker.h"

namespace platform {

StoreUpdateChecker& StoreUpdateChecker::shared() {
  static StoreUpdateChecker checker;
  return checker;
}

void StoreUpdateChecker::checkWithAppkey(const std::string& appKey, const std::optional<std::string>& channel) {
  recorder_.record("checkWithAppkey", {appKey, channel ? Value(*channel) : Value()});
}

}  // namespace platform
