// JSON text that the script layer hands to native code (JSON.stringify's
// output), read by ScriptJson::decode. A value read encodes again, and that
// text decodes to a value that encodes the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzScratch.h"
#include "script/ScriptJson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzScratch::get();
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string reason;
  auto value = platform::ScriptJson::decode(text, &reason);
  if (!value) {
    FUZZ_CHECK(!reason.empty());
    return 0;
  }
  const platform::Value safe = platform::ScriptJson::jsonSafe(*value);
  auto encoded = platform::ScriptJson::encode(safe);
  FUZZ_CHECK(encoded.has_value());
  auto again = platform::ScriptJson::decode(*encoded, &reason);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(platform::ScriptJson::encode(*again) == encoded);
  return 0;
}
