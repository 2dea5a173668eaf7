#include "crypto/Sha1.h"

#include <openssl/evp.h>

#include "crypto/Hex.h"

namespace platform {

Bytes Sha1::digest(const void* data, size_t length) {
  Bytes digest(kDigestLength);
  if (EVP_Digest(data, length, digest.data(), nullptr, EVP_sha1(), nullptr) != 1) digest.clear();
  return digest;
}

std::string Sha1::hexLower(std::string_view text) { return Hex::lower(digest(text)); }

std::string Sha1::hexUpper(std::string_view text) { return Hex::upper(digest(text)); }

}  // namespace platform
