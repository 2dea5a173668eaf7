// Sha1: the SHA-1 digest of a whole buffer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "foundation/Value.h"

namespace platform {

class Sha1 {
 public:
  static constexpr size_t kDigestLength = 20;

  static Bytes digest(const void* data, size_t length);
  static Bytes digest(std::string_view text) { return digest(text.data(), text.size()); }
  // 40 hexadecimal digits of the digest of all the text's bytes.
  static std::string hexLower(std::string_view text);
  static std::string hexUpper(std::string_view text);
};

}  // namespace platform
