/*
 * Tests AesEcbDecryptor against ciphertext made directly with OpenSSL. A helper feeds input in
 * chunks of a chosen size to show that output does not depend on how the stream is cut. The tests
 * cover carrying of partial blocks and a leftover partial block at finish. They also cover a wrong
 * key, bad key lengths and calls after finish.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "crypto/AesEcbDecryptor.h"
#include "crypto/Md5.h"

using platform::AesEcbDecryptor;
using platform::Bytes;
using platform::Md5;

namespace {

// Encrypts with OpenSSL directly: AES-128-ECB, no padding.
Bytes encrypt(const Bytes& key, const Bytes& plain) {
  // Return codes are not checked, since tests only use keys of 16 bytes and plain text of whole
  // blocks.
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(context, EVP_aes_128_ecb(), nullptr, key.data(), nullptr);
  EVP_CIPHER_CTX_set_padding(context, 0);
  // One spare block for the final step; with padding off and whole blocks the result shrinks back
  // to the plain text's size.
  Bytes out(plain.size() + 16);
  int written = 0, last = 0;
  EVP_EncryptUpdate(context, out.data(), &written, plain.data(), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(context, out.data() + written, &last);
  EVP_CIPHER_CTX_free(context);
  out.resize(written + last);
  return out;
}

Bytes pattern(size_t length) {
  Bytes bytes(length);
  // A byte pattern that differs from block to block; the product wraps modulo 256 when stored.
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 17);
  return bytes;
}

// Feeds the input in chunks of the given size and collects all output.
int decryptInChunks(AesEcbDecryptor& decryptor, const Bytes& input, size_t chunk, Bytes& plain) {
  plain.clear();
  Bytes out;
  // The last chunk is cut short by the min below. With 65 bytes and chunks of 17 the updates take
  // 17, 17, 17 and 14.
  for (size_t at = 0; at < input.size(); at += chunk) {
    int status = decryptor.update(input.data() + at, std::min(chunk, input.size() - at), out);
    // Stops at the first failing update without calling finish.
    if (status != AesEcbDecryptor::kSuccess) return status;
    plain.insert(plain.end(), out.begin(), out.end());
  }
  int status = decryptor.finish(out);
  // finish clears `out` on failure, so nothing stray is appended then.
  plain.insert(plain.end(), out.begin(), out.end());
  return status;
}

// The key comes from an MD5 digest, which gives exactly the 16 bytes create requires.
class AesEcbDecryptorTest : public ::testing::Test {
 protected:
  // The key is an MD5 digest, as the bundle download derives it.
  const Bytes key = Md5::digest("zavadid@some-init-key");
};

TEST_F(AesEcbDecryptorTest, OutputDoesNotDependOnChunking) {
  const Bytes plain = pattern(16 * 300);
  const Bytes cipher = encrypt(key, plain);
  ASSERT_EQ(cipher.size(), plain.size());
  // The sizes cover one byte, just under, at and just over a block, and 100000, which takes all
  // 4800 bytes in one update.
  for (size_t chunk : {1u, 7u, 15u, 16u, 17u, 4096u, 100000u}) {
    SCOPED_TRACE(chunk);
    int status = -1;
    auto decryptor = AesEcbDecryptor::create(key, &status);
    ASSERT_TRUE(decryptor);
    EXPECT_EQ(status, AesEcbDecryptor::kSuccess);
    Bytes decrypted;
    EXPECT_EQ(decryptInChunks(*decryptor, cipher, chunk, decrypted), AesEcbDecryptor::kSuccess);
    EXPECT_EQ(decrypted, plain);
  }
}

TEST_F(AesEcbDecryptorTest, UpdateReturnsOnlyWholeBlocks) {
  const Bytes cipher = encrypt(key, pattern(48));
  auto decryptor = AesEcbDecryptor::create(key);
  ASSERT_TRUE(decryptor);
  Bytes out;
  // 10 bytes is less than a block, so nothing comes out yet.
  EXPECT_EQ(decryptor->update(cipher.data(), 10, out), AesEcbDecryptor::kSuccess);
  EXPECT_TRUE(out.empty());
  // 40 bytes are now in: two whole blocks come out and 8 bytes are carried.
  EXPECT_EQ(decryptor->update(cipher.data() + 10, 30, out), AesEcbDecryptor::kSuccess);
  EXPECT_EQ(out.size(), 32u);
  // Those 8 plus 8 more complete the third block.
  EXPECT_EQ(decryptor->update(cipher.data() + 40, 8, out), AesEcbDecryptor::kSuccess);
  EXPECT_EQ(out.size(), 16u);
  EXPECT_EQ(decryptor->finish(out), AesEcbDecryptor::kSuccess);
  EXPECT_TRUE(out.empty());
}

TEST_F(AesEcbDecryptorTest, EmptyStreamFinishesCleanly) {
  auto decryptor = AesEcbDecryptor::create(key);
  ASSERT_TRUE(decryptor);
  // `out` starts non-empty to show that finish clears it.
  Bytes out{1, 2, 3};
  EXPECT_EQ(decryptor->finish(out), AesEcbDecryptor::kSuccess);
  EXPECT_TRUE(out.empty());
}

TEST_F(AesEcbDecryptorTest, PartialLastBlockFailsAtFinish) {
  Bytes cipher = encrypt(key, pattern(64));
  for (size_t extra : {1u, 15u}) {
    SCOPED_TRACE(extra);
    Bytes input = cipher;
    input.insert(input.end(), extra, 0xAA);
    auto decryptor = AesEcbDecryptor::create(key);
    ASSERT_TRUE(decryptor);
    Bytes plain;
    // 65 or 79 bytes in chunks of 17: every update succeeds, and only finish sees the leftover
    // bytes.
    EXPECT_EQ(decryptInChunks(*decryptor, input, 17, plain), AesEcbDecryptor::kAlignmentError);
    // The whole blocks came out before the failure.
    EXPECT_EQ(plain, pattern(64));
  }
}

TEST_F(AesEcbDecryptorTest, WrongKeyDecryptsToOtherBytes) {
  const Bytes plain = pattern(64);
  const Bytes cipher = encrypt(key, plain);
  auto decryptor = AesEcbDecryptor::create(Md5::digest("zavadid@another-key"));
  ASSERT_TRUE(decryptor);
  Bytes decrypted;
  // With no padding to check, a wrong key cannot be detected: decryption succeeds and gives bytes
  // of the same length.
  EXPECT_EQ(decryptInChunks(*decryptor, cipher, 64, decrypted), AesEcbDecryptor::kSuccess);
  EXPECT_EQ(decrypted.size(), plain.size());
  EXPECT_NE(decrypted, plain);
}

TEST_F(AesEcbDecryptorTest, KeyMustBeSixteenBytes) {
  for (size_t length : {0u, 15u, 17u, 32u}) {
    SCOPED_TRACE(length);
    int status = 0;
    // Lengths of 0, 15, 17 and 32 all fail with kParamError, since only 16 is taken.
    EXPECT_EQ(AesEcbDecryptor::create(Bytes(length, 1), &status), nullptr);
    EXPECT_EQ(status, AesEcbDecryptor::kParamError);
  }
}

TEST_F(AesEcbDecryptorTest, NoInputAfterFinish) {
  auto decryptor = AesEcbDecryptor::create(key);
  ASSERT_TRUE(decryptor);
  Bytes out;
  ASSERT_EQ(decryptor->finish(out), AesEcbDecryptor::kSuccess);
  const Bytes block(16, 0);
  // Once finished, update refuses input even of a whole block, and a second finish fails the same
  // way.
  EXPECT_EQ(decryptor->update(block.data(), block.size(), out), AesEcbDecryptor::kParamError);
  EXPECT_EQ(decryptor->finish(out), AesEcbDecryptor::kParamError);
}

}  // namespace
