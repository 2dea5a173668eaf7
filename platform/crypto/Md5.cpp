/*
 * Keeps one OpenSSL digest context for incremental MD5 and hands one-shot digests to EvpDigest.
 */
#include "crypto/Md5.h"

#include <openssl/evp.h>

#include "crypto/EvpDigest.h"
#include "crypto/Hex.h"

namespace platform {

Md5::Md5() : context_(EVP_MD_CTX_new()) { reset(); }

Md5::~Md5() { EVP_MD_CTX_free(context_); }

void Md5::reset() {
  // When context allocation failed, context_ stays null. Every method then does nothing, and
  // finish() returns an empty digest.
  if (context_) EVP_DigestInit_ex(context_, EVP_md5(), nullptr);
}

void Md5::update(const void* data, size_t length) {
  // Zero-length input is skipped, so data may be null then.
  if (context_ && length > 0) EVP_DigestUpdate(context_, data, length);
}

Bytes Md5::finish() {
  Bytes digest(kDigestLength);
  unsigned int written = 0;
  if (!context_ || EVP_DigestFinal_ex(context_, digest.data(), &written) != 1) digest.clear();
  // Resets even on failure, leaving the object ready for the next digest.
  reset();
  return digest;
}

Bytes Md5::digest(const void* data, size_t length) {
  return EvpDigest::of(EVP_md5(), kDigestLength, data, length);
}

std::string Md5::hexLower(std::string_view text) { return Hex::lower(digest(text)); }

std::string Md5::hexUpper(std::string_view text) { return Hex::upper(digest(text)); }

}  // namespace platform
