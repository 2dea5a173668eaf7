#include "Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace platform {

namespace {

bool writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool syncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

LocalFile refused(std::string reason, bool missing = false) {
  LocalFile file;
  file.missing = missing;
  file.refusal = std::move(reason);
  return file;
}

LocalFile refusedForErrno(const char* what) {
  return refused(std::string(what) + ": " + std::strerror(errno), errno == ENOENT);
}

std::string tooLarge(size_t maxBytes) { return "larger than " + std::to_string(maxBytes) + " bytes"; }

// Reads at most maxBytes + 1 bytes: one more than allowed shows a file that
// grew past the limit after fstat.
LocalFile readOpenFile(int fd, size_t maxBytes) {
  std::string out;
  char buf[65536];
  while (out.size() <= maxBytes) {
    size_t want = std::min(sizeof buf, maxBytes + 1 - out.size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return refusedForErrno("cannot read");
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  if (out.size() > maxBytes) return refused(tooLarge(maxBytes));
  LocalFile file;
  file.contents = std::move(out);
  return file;
}

}  // namespace

namespace {

// Refuses what is not a regular file within the limit, from its stat.
std::optional<LocalFile> refusedByStat(const std::string& path, size_t maxBytes) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return refusedForErrno("cannot open");
  if (!S_ISREG(st.st_mode)) return refused("not a regular file");
  if (static_cast<uint64_t>(st.st_size) > maxBytes) return refused(tooLarge(maxBytes));
  return std::nullopt;
}

}  // namespace

std::string Files::localRefusal(const std::string& path, size_t maxBytes) {
  std::optional<LocalFile> refusal = refusedByStat(path, maxBytes);
  return refusal ? refusal->refusal : "";
}

LocalFile Files::readLocal(const std::string& path, size_t maxBytes) {
  // stat first, so that a FIFO or a device is never opened at all (opening
  // some devices has effects); fstat after the open closes the race with a
  // file swapped in between.
  if (std::optional<LocalFile> refusal = refusedByStat(path, maxBytes)) return *refusal;
  struct stat st;
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return refusedForErrno("cannot open");
  LocalFile file;
  if (::fstat(fd, &st) != 0) {
    file = refusedForErrno("cannot open");
  } else if (!S_ISREG(st.st_mode)) {
    file = refused("not a regular file");
  } else {
    file = readOpenFile(fd, maxBytes);
  }
  ::close(fd);
  return file;
}

std::optional<Bytes> Files::read(const std::string& path) {
  auto text = readText(path);
  if (!text) return std::nullopt;
  return Bytes(text->begin(), text->end());
}

std::optional<std::string> Files::readText(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;  // also a folder (EISDIR)
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// The temporary file is created with mode 0600 (mkstemp's), so files under
// the device root are private to the user, as a phone's sandbox is.
bool Files::writeAtomically(const std::string& path, const std::string& data, bool durable) {
  std::string temp = folderOf(path) + "/." + path.substr(path.rfind('/') + 1) + ".tmp-XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = writeAll(fd, data) && (!durable || ::fsync(fd) == 0);
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    int saved = errno;  // the caller may report why
    ::unlink(temp.c_str());
    errno = saved;
    return false;
  }
  return !durable || syncFolder(folderOf(path));
}

bool Files::exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool Files::isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace platform
