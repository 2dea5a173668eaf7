#include "TransferLimits.h"

#include <algorithm>
#include <cstdlib>

#include "foundation/Settings.h"

namespace {

constexpr uint64_t kDefaultMaxAnswerBytes = 1 << 20;
constexpr uint64_t kDefaultStallBytes = 1024;
constexpr double kDefaultStallSeconds = 30;

// A positive number from the settings (a number, or a text holding one
// from the environment), else `fallback`.
double positiveSetting(const char* key, double fallback) {
  const platform::Value value = platform::Settings::value(key);
  double number = 0;
  if (value.isNumber() && !value.isBool()) {
    number = value.doubleValue();
  } else if (value.isText() && !value.text().empty()) {
    char* end = nullptr;
    number = std::strtod(value.text().c_str(), &end);
    if (*end != '\0') number = 0;
  }
  return number > 0 && number < 1e15 ? number : fallback;
}

}  // namespace

uint64_t TransferLimits::maxAnswerBytes() {
  return std::max<uint64_t>(1, static_cast<uint64_t>(positiveSetting("maxAnswerBytes", kDefaultMaxAnswerBytes)));
}

void TransferLimits::applyStallLimit(platform::URLRequest& request) {
  request.stallBytes =
      std::max<uint64_t>(1, static_cast<uint64_t>(positiveSetting("transferStallBytes", kDefaultStallBytes)));
  request.stallSeconds = positiveSetting("transferStallSeconds", kDefaultStallSeconds);
}
