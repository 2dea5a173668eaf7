// Utf8: UTF-8 text as the engine takes it. The engine's own conversion from a
// C string stops at the first NUL and makes an empty string of anything that
// is not UTF-8, so texts go to it as UTF-16 with their length.
#pragma once

#include <optional>
#include <string>

namespace platform {

class Utf8 {
 public:
  // The byte offset of the first sequence that is not UTF-8 (overlong forms,
  // surrogates and code points past U+10FFFF included); nullopt when all of
  // `text` is UTF-8. A NUL is UTF-8.
  static std::optional<size_t> firstInvalidByte(const std::string& text);
  // `text` as UTF-16, each byte that is not part of a UTF-8 sequence as U+FFFD.
  static std::u16string toUtf16(const std::string& text);
};

}  // namespace platform
