/*
 * Decodes UTF-8 one sequence at a time through sequenceAt, which both other functions build on.
 * firstInvalidByte stops at the first offset where no valid sequence starts. toUtf16 writes U+FFFD
 * there instead and moves on by a single byte, so decoding picks up again at the next byte.
 */
#include "Utf8.h"

namespace platform {

namespace {

constexpr char32_t kReplacement = 0xfffd;

}  // namespace

Utf8::Sequence Utf8::sequenceAt(const std::string& text, size_t at) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {1, lead};
  size_t length;
  char32_t code;
  if ((lead & 0xe0) == 0xc0) {
    length = 2, code = lead & 0x1f;
  } else if ((lead & 0xf0) == 0xe0) {
    length = 3, code = lead & 0x0f;
  } else if ((lead & 0xf8) == 0xf0) {
    length = 4, code = lead & 0x07;
  } else {
    return {0, 0};
  }
  // Callers must pass at < text.size(), so this subtraction cannot wrap; a sequence cut short by
  // the end is refused here, before any continuation byte is read.
  if (length > text.size() - at) return {0, 0};
  for (size_t i = 1; i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xc0) != 0x80) return {0, 0};
    code = (code << 6) | (next & 0x3f);
  }
  // The smallest code point that needs each length; C0 80 decodes to 0, which is below 0x80, so
  // that overlong form is refused.
  static const char32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < shortest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return {0, 0};
  return {length, code};
}

namespace {

void appendUtf16(std::u16string& out, char32_t code) {
  if (code < 0x10000) {
    out += static_cast<char16_t>(code);
    return;
  }
  // Surrogate pair, e.g. U+1F600: 0xF600 after the subtraction, high unit 0xD800+0x3D=0xD83D, low
  // unit 0xDC00+0x200=0xDE00.
  code -= 0x10000;
  out += static_cast<char16_t>(0xd800 + (code >> 10));
  out += static_cast<char16_t>(0xdc00 + (code & 0x3ff));
}

}  // namespace

std::optional<size_t> Utf8::firstInvalidByte(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    const size_t length = sequenceAt(text, at).length;
    if (length == 0) return at;
    at += length;
  }
  return std::nullopt;
}

std::u16string Utf8::toUtf16(const std::string& text) {
  std::u16string out;
  // No byte yields more than one UTF-16 unit (a 4-byte sequence yields two), so this reserve is
  // never exceeded.
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const Sequence sequence = sequenceAt(text, at);
    appendUtf16(out, sequence.length == 0 ? kReplacement : sequence.code);
    at += sequence.length == 0 ? 1 : sequence.length;
  }
  return out;
}

}  // namespace platform
