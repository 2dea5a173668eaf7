// Settings.json of the app bundle, read by Settings at start-up, and the
// whole-number settings the app takes from it, each held to its range.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzScratch.h"
#include "TransferLimits.h"
#include "foundation/Settings.h"
#include "foundation/URLRequest.h"

namespace {

struct RangedSetting {
  const char* key;
  int64_t fallback;
  int64_t min;
  int64_t max;
};

// Ranges of the kinds the app's readers use: each value read is the
// fallback or lies within its range.
constexpr RangedSetting kRangedSettings[] = {
    {"maxReportRows", 1000, 1, 100000},
    {"maxBundleEntries", 10000, 1, 1000000},
    {"maxBundleUnpackedBytes", int64_t{256} << 20, 1, int64_t{1} << 40},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const FuzzScratch& scratch = FuzzScratch::get();
  FuzzScratch::writeFile(scratch.appBundle() + "/Settings.json", data, size);
  platform::Settings::reset();
  platform::Settings::load();
  (void)platform::Settings::string("interfaceServer");
  (void)platform::Settings::value("appKey");
  const uint64_t maxAnswer = TransferLimits::maxAnswerBytes();
  FUZZ_CHECK(maxAnswer >= 1024 && maxAnswer <= (uint64_t{1} << 30));
  platform::URLRequest request;
  TransferLimits::applyStallLimit(request);
  for (const RangedSetting& s : kRangedSettings) {
    const int64_t value = platform::Settings::positiveInteger(s.key, s.fallback, s.min, s.max);
    FUZZ_CHECK(value == s.fallback || (value >= s.min && value <= s.max));
  }
  return 0;
}
