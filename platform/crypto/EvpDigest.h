// EvpDigest: the digest of a whole buffer by one OpenSSL algorithm; the one
// body behind Md5, Sha1 and Sha256's digest(). Used inside crypto/ only.
#pragma once

#include <openssl/types.h>

#include <cstddef>

#include "foundation/Value.h"

namespace platform {

class EvpDigest {
 public:
  // `length` bytes of digest, or none when OpenSSL fails.
  static Bytes of(const EVP_MD* algorithm, size_t length, const void* data, size_t size);
};

}  // namespace platform
