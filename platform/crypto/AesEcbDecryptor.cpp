/*
 * Wraps one OpenSSL cipher context set for AES-128-ECB decryption with padding off. create()
 * validates the key and sets the context up, and update() decrypts whatever whole blocks are
 * ready. finish() closes the stream and fails if bytes of a partial block remain. The finished_
 * flag makes any call after finish() fail.
 */
#include "crypto/AesEcbDecryptor.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>

namespace platform {

std::unique_ptr<AesEcbDecryptor> AesEcbDecryptor::create(const Bytes& key, int* status) {
  // Returns nullptr, which converts to the empty unique_ptr; status is optional.
  auto fail = [status](int code) {
    if (status) *status = code;
    return nullptr;
  };
  if (key.size() != kKeyLength) return fail(kParamError);
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  if (!context) return fail(kMemoryFailure);
  // Padding must be off, or the final step would try to strip padding from the last block.
  if (EVP_DecryptInit_ex(context, EVP_aes_128_ecb(), nullptr, key.data(), nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(context, 0) != 1) {
    EVP_CIPHER_CTX_free(context);
    return fail(kParamError);
  }
  if (status) *status = kSuccess;
  return std::unique_ptr<AesEcbDecryptor>(new AesEcbDecryptor(context));
}

// The context is never null here, because create only builds an object after the context was set
// up.
AesEcbDecryptor::~AesEcbDecryptor() { EVP_CIPHER_CTX_free(context_); }

int AesEcbDecryptor::update(const void* in, size_t length, Bytes& out) {
  out.clear();
  if (finished_) return kParamError;
  const auto* input = static_cast<const unsigned char*>(in);
  // EVP takes int lengths: feed very large inputs in slices.
  constexpr size_t kSlice = INT_MAX - kBlockLength;
  while (length > 0) {
    size_t slice = std::min(length, kSlice);
    size_t start = out.size();
    // Room for the slice plus the bytes EVP carried from earlier calls. With 10 bytes carried and
    // 30 more fed, EVP writes 32 and keeps 8.
    out.resize(start + slice + kBlockLength);
    int written = 0;
    if (EVP_DecryptUpdate(context_, out.data() + start, &written, input,
                          static_cast<int>(slice)) != 1) {
      // A failure discards even the blocks already decrypted by this call.
      out.clear();
      return kDecodeError;
    }
    out.resize(start + written);
    input += slice;
    length -= slice;
  }
  return kSuccess;
}

int AesEcbDecryptor::finish(Bytes& out) {
  out.clear();
  if (finished_) return kParamError;
  // Set before the final step, so a failed finish also refuses further calls.
  finished_ = true;
  out.resize(kBlockLength);
  int written = 0;
  // Without padding the final step only checks that no partial block is left.
  if (EVP_DecryptFinal_ex(context_, out.data(), &written) != 1) {
    out.clear();
    return kAlignmentError;
  }
  out.resize(written);
  return kSuccess;
}

}  // namespace platform
