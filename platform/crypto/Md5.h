// Md5: the MD5 digest, fed in pieces or computed at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "foundation/Value.h"

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace platform {

class Md5 {
 public:
  static constexpr size_t kDigestLength = 16;

  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  // Starts a fresh digest, dropping whatever was added.
  void reset();
  void update(const void* data, size_t length);
  void update(std::string_view text) { update(text.data(), text.size()); }
  // The digest of everything added since the last reset; the object is then
  // reset for the next digest. Empty only if OpenSSL itself fails.
  Bytes finish();

  static Bytes digest(const void* data, size_t length);
  static Bytes digest(std::string_view text) { return digest(text.data(), text.size()); }
  // 32 hexadecimal digits of the digest of all the text's bytes.
  static std::string hexLower(std::string_view text);
  static std::string hexUpper(std::string_view text);

 private:
  evp_md_ctx_st* context_;
};

}  // namespace platform
