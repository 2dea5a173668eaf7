// The name stored for a zip entry, decoded by ZipEntryName. Input: two
// bytes of flags, two of "version made by" (little-endian), one byte of
// name length, the name, and the extra field. A name taken is UTF-8 and
// "/"-separated.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzScratch.h"
#include "foundation/Utf8.h"
#include "zip/ZipEntryName.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzScratch::get();
  if (size < 5) return 0;
  const uint32_t flags = data[0] | (data[1] << 8);
  const uint32_t versionMadeBy = data[2] | (data[3] << 8);
  const size_t nameLength = data[4] < size - 5 ? data[4] : size - 5;
  const char* rest = reinterpret_cast<const char*>(data + 5);
  const std::string stored(rest, nameLength);
  const std::string extra(rest + nameLength, size - 5 - nameLength);

  const platform::ZipEntryName::Decoded decoded = platform::ZipEntryName::decode(stored, flags, versionMadeBy, extra);
  if (!decoded.refusal.empty()) {
    FUZZ_CHECK(decoded.path.empty());
    return 0;
  }
  FUZZ_CHECK(!platform::Utf8::firstInvalidByte(decoded.path).has_value());
  FUZZ_CHECK(decoded.path.find('\\') == std::string::npos);
  FUZZ_CHECK(platform::ZipEntryName::isValidUtf8(decoded.path));
  return 0;
}
