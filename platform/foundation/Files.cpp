/*
 * Wraps POSIX calls for the platform's file work. readLocal checks a path with stat, opens it
 * without blocking, re-checks it with fstat and then reads within a bound; read and readText read
 * anything whole. writeAtomically creates a temporary with createTemporary, fills it with
 * writeAll, renames it over the target and, when durable, adds fsync and syncFolder. The sync
 * helpers share syncPath, which opens, flushes and closes while keeping errno for the caller. No
 * state is kept between calls.
 */
#include "Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace platform {

namespace {

// "a/b/c" gives "a/b", "/a" gives "/" and a bare "c" gives ".", so callers that climb stop once
// "/" or "." maps to itself.
std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole path is the name.
std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Opens `path` with `flags` and flushes it with `flush`; errno survives the
// close. O_NONBLOCK keeps a FIFO standing at the path from blocking the open.
bool syncPath(const std::string& path, int flags, int (*flush)(int) = ::fsync) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  bool ok = flush(fd) == 0;
  int saved = errno;
  ::close(fd);
  errno = saved;
  return ok;
}

LocalFile refused(std::string reason, bool missing = false) {
  LocalFile file;
  file.missing = missing;
  file.refusal = std::move(reason);
  return file;
}

LocalFile refusedForErrno(const char* what) {
  // Only ENOENT marks the file missing; EACCES or ELOOP refuse without it.
  return refused(std::string(what) + ": " + std::strerror(errno), errno == ENOENT);
}

std::string tooLarge(size_t maxBytes) { return "larger than " + std::to_string(maxBytes) + " bytes"; }

// Reads at most maxBytes + 1 bytes: one more than allowed shows a file that
// grew past the limit after fstat.
LocalFile readOpenFile(int fd, size_t maxBytes) {
  std::string out;
  char buf[65536];
  while (out.size() <= maxBytes) {
    // Never asks for more than one byte past the limit: with maxBytes 10 and 8 bytes read, want is
    // 3, so a file that grew stops at 11 bytes and is refused.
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
  // stat follows links, so a link to a regular file within the limit passes.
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
  // Checks the opened descriptor itself, because the path may now name something other than what
  // stat saw.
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
  // Unlike readLocal, this opens anything, reads it whole with no size limit and can block on a
  // FIFO.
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

bool Files::writeAtomically(const std::string& path, const std::string& data, bool durable) {
  const std::string folder = folderOf(path);
  std::string temp;
  // The temporary sits in the target's folder, so the rename stays on one file system and replaces
  // path in one step.
  int fd = createTemporary(folder, nameOf(path), &temp);
  if (fd < 0) return false;
  bool ok = writeAll(fd, data) && (!durable || ::fsync(fd) == 0);
  // close runs even after a failed write, so the descriptor is not left open; a failed close also
  // fails the whole write.
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
  // On any failure the temporary is unlinked and path keeps its old contents.
  if (!ok) {
    int saved = errno;  // the caller may report why
    ::unlink(temp.c_str());
    errno = saved;
    return false;
  }
  // The folder is synced after the rename so the new entry survives a power cut; false here means
  // the data is in place but may not be durable.
  return !durable || syncFolder(folder);
}

bool Files::writeAll(int fd, const void* data, size_t length) {
  const char* next = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t n = ::write(fd, next, length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // Without this, a write that returns 0 for a nonzero length would loop forever.
    if (n == 0) {
      // No progress and no error: stop rather than spin.
      errno = EIO;
      return false;
    }
    next += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool Files::syncFile(const std::string& path) { return syncPath(path, O_RDONLY); }

bool Files::syncFolder(const std::string& folder) { return syncPath(folder, O_RDONLY | O_DIRECTORY); }

bool Files::syncFileSystem(const std::string& path) { return syncPath(path, O_RDONLY, ::syncfs); }

bool Files::makeFoldersDurably(const std::string& folder) {
  // An empty path fails and an existing folder succeeds at once; for "a/b/c" with only "a"
  // present, "a/b" is made first, then "a/b/c".
  if (folder.empty() || isDirectory(folder)) return !folder.empty();
  const std::string parent = folderOf(folder);
  if (parent != folder && !makeFoldersDurably(parent)) return false;
  // EEXIST after a concurrent mkdir succeeds only if a folder now stands there; the parent is then
  // not synced.
  if (::mkdir(folder.c_str(), 0700) != 0) return errno == EEXIST && isDirectory(folder);
  return syncFolder(parent);
}

std::optional<uint64_t> Files::freeBytes(const std::string& path) {
  // A missing path climbs to its nearest existing ancestor: for "/data/x/y" with only "/data"
  // present, statvfs tries "/data/x/y", then "/data/x", then "/data".
  std::string folder = path.empty() ? "." : path;
  struct statvfs info {};
  while (::statvfs(folder.c_str(), &info) != 0) {
    if (errno != ENOENT) return std::nullopt;
    const std::string parent = folderOf(folder);
    if (parent == folder) return std::nullopt;
    folder = parent;
  }
  // f_bavail counts the blocks free to unprivileged users, in units of f_frsize.
  return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}

std::string Files::temporaryTemplate(const std::string& folder, const std::string& name) {
  return folder + "/." + name + ".tmp-XXXXXX";
}

int Files::createTemporary(const std::string& folder, const std::string& name, std::string* path) {
  std::string temp = temporaryTemplate(folder, name);
  // mkostemp replaces XXXXXX in the buffer itself, which is why temp is a mutable copy; path is
  // set only on success.
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd >= 0) *path = std::move(temp);
  return fd;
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
