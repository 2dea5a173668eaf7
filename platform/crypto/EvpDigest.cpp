/*
 * Hashes one buffer in a single OpenSSL call into a buffer of the given length.
 */
#include "crypto/EvpDigest.h"

#include <openssl/evp.h>

namespace platform {

Bytes EvpDigest::of(const EVP_MD* algorithm, size_t length, const void* data, size_t size) {
  // `length` must equal the algorithm's digest size, since EVP_Digest writes that many bytes.
  Bytes digest(length);
  if (EVP_Digest(data, size, digest.data(), nullptr, algorithm, nullptr) != 1) digest.clear();
  return digest;
}

}  // namespace platform
