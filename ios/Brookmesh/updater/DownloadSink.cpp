#include "DownloadSink.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "foundation/FileTree.h"
#include "foundation/Files.h"
#include "crypto/Hex.h"
#include "foundation/Log.h"

using platform::Log;

namespace {

void logWriteFailure(const std::string& path, const char* reason) {
  Log::format("write file failed:%s err:%s", path.c_str(), reason);
}

// Replaces whatever is at `path` with an empty file and opens it
// unbuffered, so that a full disk shows at the write that meets it.
std::FILE* createEmptyFile(const std::string& path, const char* failureFormat) {
  std::string error;
  if (platform::FileTree::itemExists(path) && !platform::FileTree::removeItem(path, &error)) {
    Log::format("delete file failed:%s err:%s", path.c_str(), error.c_str());
  }
  std::FILE* created = std::fopen(path.c_str(), "wb");
  if (!created) {
    Log::format(failureFormat, path.c_str());
    return nullptr;
  }
  std::fclose(created);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file) std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

// False, with one log line, when the write fails or falls short, or the
// file never opened.
bool append(std::FILE* file, const std::string& path, const uint8_t* data, size_t length) {
  if (length == 0) return true;
  if (!file) {
    logWriteFailure(path, "not open");
    return false;
  }
  errno = 0;
  if (std::fwrite(data, 1, length, file) == length) return true;
  logWriteFailure(path, errno != 0 ? std::strerror(errno) : "short write");
  return false;
}

// Closes a file after its last write; false, logged, when the close
// reports a write that failed.
bool closeWritten(std::FILE*& file, const std::string& path) {
  if (!file) return true;
  const bool closed = std::fclose(file) == 0;
  file = nullptr;
  if (!closed) logWriteFailure(path, std::strerror(errno));
  return closed;
}

void closeQuietly(std::FILE*& file) {
  if (file) std::fclose(file);
  file = nullptr;
}

}  // namespace

DownloadSink::DownloadSink(const std::string& folder, const std::string& digestText, uint64_t maxBytes,
                           uint64_t minFreeBytes)
    : folder_(folder),
      rawPath_(folder + "/" + digestText + "_crypt"),
      plainPath_(folder + "/" + digestText + "_decrypt"),
      maxBytes_(maxBytes),
      minFreeBytes_(minFreeBytes) {
  rawFile_ = createEmptyFile(rawPath_, "create download file failed:%s");
  plainFile_ = createEmptyFile(plainPath_, "create decrypt file failed:%s");
}

DownloadSink::~DownloadSink() { close(); }

bool DownloadSink::acceptsLength(int64_t announced) const {
  if (announced <= 0) return true;
  const uint64_t length = static_cast<uint64_t>(announced);
  if (length > maxBytes_) {
    Log::format("download too large:%lld bytes announced, limit %llu", static_cast<long long>(announced),
                static_cast<unsigned long long>(maxBytes_));
    return false;
  }
  // The raw and the decrypted copy each take the whole length.
  return leavesFreeSpace(2 * length, "announced", length);
}

bool DownloadSink::leavesFreeSpace(uint64_t bytes, const char* what, uint64_t count) const {
  if (minFreeBytes_ == 0) return true;
  const std::optional<uint64_t> available = platform::Files::freeBytes(folder_);
  if (available && *available >= minFreeBytes_ && bytes <= *available - minFreeBytes_) return true;
  Log::format("download refused:%llu bytes %s would leave less than %llu bytes free in %s",
              static_cast<unsigned long long>(count), what, static_cast<unsigned long long>(minFreeBytes_),
              folder_.c_str());
  return false;
}

bool DownloadSink::startDecryption(const platform::Bytes& key) {
  digest_.reset();
  int status = 0;
  cryptor_ = platform::AesEcbDecryptor::create(key, &status);
  if (cryptor_) return true;
  Log::format("CCCryptorCreate failed:%d", status);
  return false;
}

DownloadSink::Chunk DownloadSink::receive(const uint8_t* data, size_t length) {
  Chunk chunk;
  if (length > maxBytes_ - std::min(received_, maxBytes_)) {
    Log::format("download too large:more than %llu bytes received", static_cast<unsigned long long>(maxBytes_));
    chunk.failed = true;
    return chunk;
  }
  // Looked at before each chunk, so that the disk filling meanwhile, by
  // this download or another writer, stops it before the reserve is used.
  if (!leavesFreeSpace(2 * static_cast<uint64_t>(length), "received", received_ + length)) {
    chunk.failed = true;
    return chunk;
  }
  received_ += length;
  digest_.update(data, length);
  if (cryptor_) {
    const int status = cryptor_->update(data, length, plain_);
    if (status != platform::AesEcbDecryptor::kSuccess) {
      Log::format("CCCryptorUpdate failed:%d", status);
      chunk.undecrypted = true;
    } else if (!append(plainFile_, plainPath_, plain_.data(), plain_.size())) {
      chunk.failed = true;
      return chunk;
    }
  }
  if (!append(rawFile_, rawPath_, data, length)) chunk.failed = true;
  return chunk;
}

DownloadSink::Outcome DownloadSink::finish(const std::string& expectedDigest) {
  if (!closeWritten(rawFile_, rawPath_)) return Outcome::kFailed;
  const Outcome decrypted = finishDecryption();
  if (decrypted != Outcome::kVerified) return decrypted;
  if (!closeWritten(plainFile_, plainPath_)) return Outcome::kFailed;
  const std::string digest = platform::Hex::lower(digest_.finish());
  // Hexadecimal digits name the same digest in either case.
  return strcasecmp(digest.c_str(), expectedDigest.c_str()) == 0 ? Outcome::kVerified : Outcome::kFailed;
}

// A download whose cryptor was never made has nothing to finish and fails
// the same way as a final step that fails.
DownloadSink::Outcome DownloadSink::finishDecryption() {
  if (!cryptor_) {
    Log::format("CCCryptorFinal failed:%d", platform::AesEcbDecryptor::kParamError);
    return Outcome::kDecryptionFailed;
  }
  platform::Bytes output;
  const int status = cryptor_->finish(output);
  cryptor_.reset();
  if (status != platform::AesEcbDecryptor::kSuccess) {
    Log::format("CCCryptorFinal failed:%d", status);
    return Outcome::kDecryptionFailed;
  }
  if (!append(plainFile_, plainPath_, output.data(), output.size())) return Outcome::kFailed;
  return Outcome::kVerified;
}

void DownloadSink::close() {
  closeQuietly(rawFile_);
  closeQuietly(plainFile_);
}

void DownloadSink::remove() {
  close();
  removeFiles(rawPath_, plainPath_);
}

void DownloadSink::removeFiles(const std::string& rawPath, const std::string& plainPath) {
  for (const std::string* path : {&rawPath, &plainPath}) {
    if (path->empty() || ::unlink(path->c_str()) == 0 || errno == ENOENT) continue;
    Log::format("delete file failed:%s err:%s", path->c_str(), std::strerror(errno));
  }
}
