// The archive form of JSON that preferences and keychain items are kept in,
// read back by Json::unarchive from a file anyone may have changed. What
// reads archives again to the same text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzScratch.h"
#include "foundation/Json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzScratch::get();
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto value = platform::Json::unarchive(text);
  if (!value) return 0;
  const std::string archived = platform::Json::archive(*value);
  auto again = platform::Json::unarchive(archived);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(platform::Json::archive(*again) == archived);
  return 0;
}
