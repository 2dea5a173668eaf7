// Sha256: the SHA-256 digest of a whole buffer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "foundation/Value.h"

namespace platform {

class Sha256 {
 public:
  static constexpr size_t kDigestLength = 32;

  static Bytes digest(const void* data, size_t length);
  static Bytes digest(std::string_view text) { return digest(text.data(), text.size()); }
  // 64 lower-case hexadecimal digits of the digest of all the text's bytes.
  static std::string hexLower(std::string_view text);
};

}  // namespace platform
