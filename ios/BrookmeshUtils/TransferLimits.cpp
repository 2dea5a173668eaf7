#include "TransferLimits.h"

#include "foundation/Settings.h"

namespace {

constexpr int64_t kDefaultMaxAnswerBytes = 1 << 20;
// An answer holds a small object: a kilobyte is the least that fits one,
// and a gigabyte would be held in memory whole.
constexpr int64_t kMinAnswerBytes = 1 << 10;
constexpr int64_t kMaxAnswerBytes = int64_t(1) << 30;
constexpr int64_t kDefaultStallBytes = 1024;
constexpr int64_t kMaxStallBytes = int64_t(1) << 30;
constexpr int64_t kDefaultStallSeconds = 30;
constexpr int64_t kMaxStallSeconds = 24 * 60 * 60;

}  // namespace

uint64_t TransferLimits::maxAnswerBytes() {
  return static_cast<uint64_t>(
      platform::Settings::positiveInteger("maxAnswerBytes", kDefaultMaxAnswerBytes, kMinAnswerBytes, kMaxAnswerBytes));
}

void TransferLimits::applyStallLimit(platform::URLRequest& request) {
  request.stallBytes = static_cast<uint64_t>(
      platform::Settings::positiveInteger("transferStallBytes", kDefaultStallBytes, 1, kMaxStallBytes));
  request.stallSeconds = static_cast<double>(
      platform::Settings::positiveInteger("transferStallSeconds", kDefaultStallSeconds, 1, kMaxStallSeconds));
}
