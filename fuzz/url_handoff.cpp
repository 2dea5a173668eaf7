// A message on the app's URL socket, which the app takes as a URL only when
// URLHandoff::whyNotAURL finds nothing wrong with it. A URL taken is UTF-8
// and has a scheme.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzScratch.h"
#include "device/URLHandoff.h"
#include "foundation/Utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzScratch::get();
  const std::string message(reinterpret_cast<const char*>(data), size);
  const std::string why = platform::URLHandoff::whyNotAURL(message);
  if (!why.empty()) return 0;
  FUZZ_CHECK(!platform::Utf8::firstInvalidByte(message).has_value());
  FUZZ_CHECK(message.find(':') != std::string::npos);
  FUZZ_CHECK(message.find('\0') == std::string::npos);
  return 0;
}
