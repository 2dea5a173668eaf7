// Text from outside read as UTF-8 by Utf8, for the log and the script
// engine. Walking the text sequence by sequence agrees with
// firstInvalidByte, and valid text converts to UTF-16 without U+FFFD unless
// the text holds one. The log's escaping of any text is UTF-8.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "FuzzScratch.h"
#include "foundation/Log.h"
#include "foundation/Utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzScratch::get();
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::optional<size_t> walkedInvalid;
  size_t codePoints = 0;
  for (size_t at = 0; at < text.size();) {
    const platform::Utf8::Sequence sequence = platform::Utf8::sequenceAt(text, at);
    if (sequence.length == 0) {
      walkedInvalid = at;
      break;
    }
    FUZZ_CHECK(sequence.code <= 0x10FFFF && (sequence.code < 0xD800 || sequence.code > 0xDFFF));
    at += sequence.length;
    ++codePoints;
  }
  FUZZ_CHECK(platform::Utf8::firstInvalidByte(text) == walkedInvalid);

  const std::u16string utf16 = platform::Utf8::toUtf16(text);
  if (!walkedInvalid) {
    FUZZ_CHECK(utf16.size() >= codePoints);
    if (text.find("\xEF\xBF\xBD") == std::string::npos) FUZZ_CHECK(utf16.find(u'\uFFFD') == std::u16string::npos);
  }
  FUZZ_CHECK(!platform::Utf8::firstInvalidByte(platform::Log::escaped(text)).has_value());
  return 0;
}
