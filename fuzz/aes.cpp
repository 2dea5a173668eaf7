// A downloaded bundle decrypted by AesEcbDecryptor as the download arrives,
// in pieces of whatever size the network gives. Input: the 16-byte key, one
// byte that sets the piece size, the encrypted bytes. The output does not
// depend on the cutting, and a stream that is not whole blocks fails.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "FuzzScratch.h"
#include "crypto/AesEcbDecryptor.h"

namespace {

using platform::AesEcbDecryptor;

// Decrypts `length` bytes in pieces of `piece` bytes; returns the status of
// the first call that failed, or of finish().
int decrypt(const platform::Bytes& key, const uint8_t* in, size_t length, size_t piece, platform::Bytes& out) {
  int status = 0;
  std::unique_ptr<AesEcbDecryptor> decryptor = AesEcbDecryptor::create(key, &status);
  FUZZ_CHECK(decryptor != nullptr && status == AesEcbDecryptor::kSuccess);
  platform::Bytes step;  // each call's output replaces the last
  for (size_t at = 0; at < length; at += piece) {
    const size_t n = length - at < piece ? length - at : piece;
    status = decryptor->update(in + at, n, step);
    if (status != AesEcbDecryptor::kSuccess) return status;
    out.insert(out.end(), step.begin(), step.end());
  }
  status = decryptor->finish(step);
  out.insert(out.end(), step.begin(), step.end());
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzScratch::get();
  if (size < AesEcbDecryptor::kKeyLength + 1) return 0;
  const platform::Bytes key(data, data + AesEcbDecryptor::kKeyLength);
  const size_t piece = data[AesEcbDecryptor::kKeyLength] + 1u;
  const uint8_t* in = data + AesEcbDecryptor::kKeyLength + 1;
  const size_t length = size - AesEcbDecryptor::kKeyLength - 1;

  platform::Bytes whole, cut;
  const int wholeStatus = decrypt(key, in, length, length == 0 ? 1 : length, whole);
  const int cutStatus = decrypt(key, in, length, piece, cut);
  FUZZ_CHECK(wholeStatus == cutStatus);
  FUZZ_CHECK(whole == cut);
  const bool aligned = length % AesEcbDecryptor::kBlockLength == 0;
  FUZZ_CHECK((wholeStatus == AesEcbDecryptor::kSuccess) == aligned);
  if (aligned) FUZZ_CHECK(whole.size() == length);
  if (!aligned) FUZZ_CHECK(wholeStatus == AesEcbDecryptor::kAlignmentError);
  return 0;
}
