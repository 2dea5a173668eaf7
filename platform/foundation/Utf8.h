// Utf8: reading UTF-8 text strictly, for the log's escaping and for the
// script engine. The engine's own conversion from a C string stops at the
// first NUL and makes an empty string of anything that is not UTF-8, so texts
// go to it as UTF-16 with their length.
#pragma once

#include <optional>
#include <string>

namespace platform {

class Utf8 {
 public:
  // The UTF-8 sequence that starts at byte `at` of `text`: its length in
  // bytes and its code point; length 0 when none starts there (a stray or
  // missing continuation byte, an overlong form, a surrogate, a code point
  // past U+10FFFF, a sequence cut by the end).
  struct Sequence {
    size_t length;
    char32_t code;
  };
  static Sequence sequenceAt(const std::string& text, size_t at);
  // The byte offset of the first sequence that is not UTF-8 (overlong forms,
  // surrogates and code points past U+10FFFF included); nullopt when all of
  // `text` is UTF-8. A NUL is UTF-8.
  static std::optional<size_t> firstInvalidByte(const std::string& text);
  // `text` as UTF-16, each byte that is not part of a UTF-8 sequence as U+FFFD.
  static std::u16string toUtf16(const std::string& text);
};

}  // namespace platform
