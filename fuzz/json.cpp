// JSON text from outside (answers, push files, settings, device profile) as
// Json::parse reads it. What parses writes back, and the written text reads
// again to the same value.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzScratch.h"
#include "foundation/Json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzScratch::get();
  const platform::Bytes bytes(data, data + size);
  platform::Error error;
  auto value = platform::Json::parse(bytes, &error);
  if (!value) {
    FUZZ_CHECK(!error.description.empty());
    return 0;
  }
  auto text = platform::Json::write(*value);
  FUZZ_CHECK(text.has_value());
  auto again = platform::Json::parse(*text);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(platform::Json::write(*again) == text);
  (void)value->description();
  return 0;
}
