/*
 * SHA-1 digests through EvpDigest, with hexadecimal forms built from them by Hex.
 */
#include "crypto/Sha1.h"

#include <openssl/evp.h>

#include "crypto/EvpDigest.h"
#include "crypto/Hex.h"

namespace platform {

// Empty when OpenSSL fails, so the hex forms are then empty too.
Bytes Sha1::digest(const void* data, size_t length) {
  return EvpDigest::of(EVP_sha1(), kDigestLength, data, length);
}

std::string Sha1::hexLower(std::string_view text) { return Hex::lower(digest(text)); }

std::string Sha1::hexUpper(std::string_view text) { return Hex::upper(digest(text)); }

}  // namespace platform
