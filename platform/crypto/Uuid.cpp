/*
 * Builds a UUID from 16 random bytes.
 */
#include "crypto/Uuid.h"

#include <openssl/rand.h>

#include "crypto/Hex.h"

namespace platform {

std::string Uuid::make() {
  Bytes bytes(16);
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return "";
  // Only the high nibble of byte 6 and the top two bits of byte 8 are fixed; all other bits stay
  // random.
  bytes[6] = (bytes[6] & 0x0f) | 0x40;  // version 4: random
  bytes[8] = (bytes[8] & 0x3f) | 0x80;  // variant 1 (RFC 4122)
  // 16 bytes give 32 digits, and the four dashes bring the result to 36 characters.
  std::string hex = Hex::upper(bytes);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

}  // namespace platform
