#include "crypto/Sha256.h"

#include <openssl/evp.h>

#include "crypto/Hex.h"

namespace platform {

Bytes Sha256::digest(const void* data, size_t length) {
  Bytes digest(kDigestLength);
  if (EVP_Digest(data, length, digest.data(), nullptr, EVP_sha256(), nullptr) != 1) digest.clear();
  return digest;
}

std::string Sha256::hexLower(std::string_view text) { return Hex::lower(digest(text)); }

}  // namespace platform
