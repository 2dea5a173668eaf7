/*
 * Checks the transfer limits that TransferLimits derives from three settings: the largest answer
 * in bytes, and the stall bytes and stall seconds that applyStallLimit writes into a URLRequest.
 * Each case changes one setting and expects the defaults for the other two.
 */
#include "TransferLimits.h"

#include <gtest/gtest.h>

#include "foundation/Settings.h"
#include "foundation/URLRequest.h"

using platform::Settings;
using platform::Value;

namespace {

// What the limits come to for a setting: defaults when unset or not a
// whole number above zero, and a value held to a range a transfer can live with.
TEST(TransferLimitsTest, LimitsFollowTheSettingsWithinTheirRanges) {
  struct Case {
    const char* name;
    const char* key;
    Value setting;
    uint64_t answerBytes;
    uint64_t stallBytes;
    double stallSeconds;
  } cases[] = {
      {"unset", "maxAnswerBytes", Value(), 1 << 20, 1024, 30},
      {"answer limit set", "maxAnswerBytes", Value(4096), 4096, 1024, 30},
      {"answer limit from the environment", "maxAnswerBytes", Value("65536"), 65536, 1024, 30},
      {"answer limit too small", "maxAnswerBytes", Value(1), 1024, 1024, 30},
      {"answer limit not a number", "maxAnswerBytes", Value("lots"), 1 << 20, 1024, 30},
      {"stall bytes set", "transferStallBytes", Value(1), 1 << 20, 1, 30},
      {"stall bytes negative", "transferStallBytes", Value(-5), 1 << 20, 1024, 30},
      {"stall seconds set", "transferStallSeconds", Value(2), 1 << 20, 1024, 2},
      {"stall seconds a fraction of one", "transferStallSeconds", Value(0.5), 1 << 20, 1024, 30},
      {"stall seconds over a day", "transferStallSeconds", Value(1e9), 1 << 20, 1024, 24 * 60 * 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears every setting so that a case's key does not carry over into the next case.
    Settings::reset();
    if (!c.setting.isNull()) Settings::set(c.key, c.setting);
    platform::URLRequest request;
    TransferLimits::applyStallLimit(request);
    EXPECT_EQ(TransferLimits::maxAnswerBytes(), c.answerBytes);
    EXPECT_EQ(request.stallBytes, c.stallBytes);
    EXPECT_EQ(request.stallSeconds, c.stallSeconds);
  }
  // Clears again so later tests start with no settings.
  Settings::reset();
}

}  // namespace
