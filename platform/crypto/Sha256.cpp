/*
 * SHA-256 digests through EvpDigest, with a lower-case hexadecimal form.
 */
#include "crypto/Sha256.h"

#include <openssl/evp.h>

#include "crypto/EvpDigest.h"
#include "crypto/Hex.h"

namespace platform {

Bytes Sha256::digest(const void* data, size_t length) {
  return EvpDigest::of(EVP_sha256(), kDigestLength, data, length);
}

// 32 digest bytes give 64 digits.
std::string Sha256::hexLower(std::string_view text) { return Hex::lower(digest(text)); }

}  // namespace platform
