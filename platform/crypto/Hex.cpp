/*
 * Turns bytes into hexadecimal text using one table for each case.
 */
#include "crypto/Hex.h"

namespace platform {

namespace {

std::string encode(const Bytes& bytes, const char* digits) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t byte : bytes) {
    // High nibble first, so 0x3C gives "3c" or "3C".
    text += digits[byte >> 4];
    text += digits[byte & 0x0f];
  }
  return text;
}

}  // namespace

std::string Hex::lower(const Bytes& bytes) { return encode(bytes, "0123456789abcdef"); }

std::string Hex::upper(const Bytes& bytes) { return encode(bytes, "0123456789ABCDEF"); }

}  // namespace platform
