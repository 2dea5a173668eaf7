/*
 * Checks the MD5, SHA-1 and SHA-256 helpers against fixed expected digests, and checks that MD5
 * fed in pieces gives the same digest as one call. Further tests check that an Md5 object is
 * reusable after finish and reset, that Hex writes two digits per byte, and the form and
 * uniqueness of Uuid::make values. Every digest comparison goes through lowercase or uppercase hex
 * strings, or through the length of the raw digest.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "crypto/Hex.h"
#include "crypto/Md5.h"
#include "crypto/Sha1.h"
#include "crypto/Sha256.h"
#include "crypto/Uuid.h"

using platform::Bytes;
using platform::Hex;
using platform::Md5;
using platform::Sha1;
using platform::Sha256;
using platform::Uuid;

namespace {

// One input with its expected lowercase hex digests; the text is a std::string with an explicit
// length, so an embedded zero byte stays part of the input.
struct DigestCase {
  std::string text;
  const char* md5;
  const char* sha1;
  const char* sha256;
};

const DigestCase kDigestCases[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6",
     "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12",
     "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592"},
    {"流量", "c6e3373ab9b40a6132521dc512b0c9e5", "1b2abbc58753b93a8cbb4c75aeece62c8cf845b9",
     "81a9d0b5a2a24f0ff47427b087381f35ee07cd788c73453acd9fe38170dc737e"},
    {"中文测试 abc", "fcc3f81fdc6373be85079a6f0886c2db",
     "144e46be5ac1755a051984c88887797a40ff8f76",
     "338a7d1c3a8b44d01575e6d7719789b0b5c12e71c9b3bb142f68138464ad1dfa"},
    // All bytes count, a zero byte too.
    {std::string("a\0b", 3), "70350f6027bce3713f6b76473084309b",
     "4a3dec2d1f8245280855c42db0ee4239f917fdb8",
     "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
};

// Casting to unsigned char keeps toupper defined for bytes above 127; the expected hex is ASCII,
// so only a to f change.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}

// SCOPED_TRACE names the input in any failure; SHA-256 is checked in lowercase only, and each raw
// digest must have its algorithm's fixed length.
TEST(Digest, KnownVectors) {
  for (const DigestCase& c : kDigestCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Md5::hexLower(c.text), c.md5);
    EXPECT_EQ(Md5::hexUpper(c.text), upper(c.md5));
    EXPECT_EQ(Sha1::hexLower(c.text), c.sha1);
    EXPECT_EQ(Sha1::hexUpper(c.text), upper(c.sha1));
    EXPECT_EQ(Md5::digest(c.text).size(), Md5::kDigestLength);
    EXPECT_EQ(Sha1::digest(c.text).size(), Sha1::kDigestLength);
    EXPECT_EQ(Sha256::hexLower(c.text), c.sha256);
    EXPECT_EQ(Sha256::digest(c.text).size(), Sha256::kDigestLength);
  }
}

TEST(Digest, IncrementalMd5MatchesOneShotWhateverTheChunks) {
  Bytes data;
  // 4103 bytes is not a whole number of 64-byte MD5 blocks; each byte value wraps modulo 256, e.g.
  // i = 9 gives 286, stored as 30.
  for (int i = 0; i < 4103; ++i) data.push_back(static_cast<uint8_t>(i * 31 + 7));
  const Bytes expected = Md5::digest(data.data(), data.size());

  // Chunk sizes sit on both sides of the 64-byte block; 5000 exceeds the data, so it is a single
  // update.
  for (size_t chunk : {1u, 3u, 63u, 64u, 65u, 1000u, 5000u}) {
    SCOPED_TRACE(chunk);
    Md5 md5;
    for (size_t at = 0; at < data.size(); at += chunk) {
      // The last piece is clamped, e.g. chunk 1000 updates at 0, 1000, ..., 4000, the last with
      // 103 bytes.
      md5.update(data.data() + at, std::min(chunk, data.size() - at));
    }
    EXPECT_EQ(md5.finish(), expected);
  }
}

TEST(Digest, Md5StartsAfreshAfterFinishAndReset) {
  Md5 md5;
  md5.update("abc");
  EXPECT_EQ(Hex::lower(md5.finish()), "900150983cd24fb0d6963f7d28e17f72");
  // A second finish with nothing fed gives the empty-input digest, so finish leaves the object
  // fresh; reset likewise drops "something else", and an empty update adds nothing.
  EXPECT_EQ(Hex::lower(md5.finish()), "d41d8cd98f00b204e9800998ecf8427e");
  md5.update("something else");
  md5.reset();
  md5.update("a");
  md5.update("");
  md5.update("bc");
  EXPECT_EQ(Hex::lower(md5.finish()), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Hex, WritesTwoDigitsPerByteInOrder) {
  // A leading zero nibble is kept, as in 0x0f becoming "0f".
  EXPECT_EQ(Hex::lower({0x00, 0x0f, 0xa0, 0xff}), "000fa0ff");
  EXPECT_EQ(Hex::upper({0x00, 0x0f, 0xa0, 0xff}), "000FA0FF");
  EXPECT_EQ(Hex::lower({}), "");
}

TEST(Uuid, CanonicalUpperCaseVersion4) {
  // The pattern is 8-4-4-4-12 uppercase hex digits, with 4 as the version digit and 8, 9, A or B
  // as the variant digit; all 100 values must be distinct.
  const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string uuid = Uuid::make();
    EXPECT_TRUE(std::regex_match(uuid, form)) << uuid;
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
