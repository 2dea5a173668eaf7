// DownloadSink: where the chunks of an encrypted bundle download go. It
// digests the raw bytes (MD5), decrypts them (AES-128-ECB) and writes both
// to temporary files beside each other, "<digest>_crypt" and
// "<digest>_decrypt", holding the download to a size limit and to the free
// space it must leave on their file system. It is fed chunks
// and knows nothing of the transfer or of threads: its owner serializes the
// calls. Every failure is logged once, with the texts the updater has always
// written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "crypto/AesEcbDecryptor.h"
#include "crypto/Md5.h"
#include "foundation/Value.h"

class DownloadSink {
 public:
  // What one chunk did. A chunk that the cryptor refused is still kept raw;
  // a chunk over the limit or one that could not be written ends the
  // download.
  struct Chunk {
    bool undecrypted = false;
    bool failed = false;
  };
  enum class Outcome { kVerified, kFailed, kDecryptionFailed };

  // Replaces whatever is at the two paths in `folder` with empty files and
  // opens them; a file that cannot be made is logged, and writing to it fails.
  // The download may take at most `maxBytes`, and must leave `minFreeBytes`
  // free on the file system of `folder` with both its copies written.
  DownloadSink(const std::string& folder, const std::string& digestText, uint64_t maxBytes,
               uint64_t minFreeBytes = 0);
  // Closes the files and leaves them where they are.
  ~DownloadSink();
  DownloadSink(const DownloadSink&) = delete;
  DownloadSink& operator=(const DownloadSink&) = delete;

  const std::string& rawPath() const { return rawPath_; }
  const std::string& plainPath() const { return plainPath_; }

  // False, logged, when the announced length is over the limit, or its two
  // copies would not leave the free space; a length of zero or less
  // announces nothing.
  [[nodiscard]] bool acceptsLength(int64_t announced) const;
  // Starts the digest afresh and makes the cryptor; false, logged, when the
  // key is refused (the chunks are then kept raw only).
  [[nodiscard]] bool startDecryption(const platform::Bytes& key);
  [[nodiscard]] Chunk receive(const uint8_t* data, size_t length);
  // Closes the files, runs the cryptor's final step and compares the digest
  // with `expectedDigest` in either case of its hexadecimal digits.
  [[nodiscard]] Outcome finish(const std::string& expectedDigest);

  void close();
  // Closes and unlinks both files.
  void remove();
  // Unlinks the files of a download by their paths. An empty path or a file
  // already gone is skipped; any other failure is logged.
  static void removeFiles(const std::string& rawPath, const std::string& plainPath);

 private:
  Outcome finishDecryption();
  // True when `bytes` more written to the folder leave the free space;
  // `what` names them in the log line otherwise.
  bool leavesFreeSpace(uint64_t bytes, const char* what, uint64_t count) const;

  std::string folder_;
  std::string rawPath_;
  std::string plainPath_;
  std::FILE* rawFile_ = nullptr;
  std::FILE* plainFile_ = nullptr;
  uint64_t maxBytes_;
  uint64_t minFreeBytes_;
  uint64_t received_ = 0;
  platform::Md5 digest_;
  std::unique_ptr<platform::AesEcbDecryptor> cryptor_;
  // Kept between chunks so that a chunk's plain text costs no allocation.
  platform::Bytes plain_;
};
