// AesEcbDecryptor: AES-128 decryption in ECB mode without padding, fed a
// stream in pieces of any size. An incomplete block is carried to the next
// update, so the output does not depend on how the input was cut; the total
// length must be a multiple of the block size.
//
// Status codes follow the platform cryptor's, so callers can log them as
// numbers: 0 is success, negative values are failures.
#pragma once

#include <cstddef>
#include <memory>

#include "foundation/Value.h"

struct evp_cipher_ctx_st;  // OpenSSL's EVP_CIPHER_CTX

namespace platform {

class AesEcbDecryptor {
 public:
  static constexpr int kSuccess = 0;
  static constexpr int kParamError = -4300;
  static constexpr int kMemoryFailure = -4302;
  static constexpr int kAlignmentError = -4303;  // input not a whole number of blocks
  static constexpr int kDecodeError = -4304;

  static constexpr size_t kKeyLength = 16;
  static constexpr size_t kBlockLength = 16;

  // A decryptor for the 16-byte key, or nullptr with *status set (a key of
  // another length gives kParamError).
  static std::unique_ptr<AesEcbDecryptor> create(const Bytes& key, int* status = nullptr);
  ~AesEcbDecryptor();
  AesEcbDecryptor(const AesEcbDecryptor&) = delete;
  AesEcbDecryptor& operator=(const AesEcbDecryptor&) = delete;

  // Decrypts the whole blocks now available; `out` receives them (possibly
  // none) and any bytes left over wait for the next call.
  int update(const void* in, size_t length, Bytes& out);
  // Ends the stream. Fails with kAlignmentError when an incomplete block is
  // left over. The decryptor takes no input afterwards (kParamError).
  int finish(Bytes& out);

 private:
  explicit AesEcbDecryptor(evp_cipher_ctx_st* context) : context_(context) {}

  evp_cipher_ctx_st* context_;
  bool finished_ = false;
};

}  // namespace platform
