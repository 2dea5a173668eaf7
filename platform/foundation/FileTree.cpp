/*
 * File operations over std::filesystem that report failure as false, with an optional text in
 * `error`, and never throw. Copies are built under a temporary sibling name and renamed into
 * place, so the target appears only when complete. mergeFolder walks the source with mergeInto,
 * which recurses into folders and hands each other entry to moveFileInto; an optional budget of
 * file moves can stop the walk part way, leaving what was moved in place and the rest in the
 * source. writeNewFile creates a fresh temporary file through Files and writes the data into it.
 */
#include "FileTree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "Files.h"
#include "Log.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

// The text joins the failed step and the system's message for `ec`; a null `error` just yields
// false.
bool fail(std::string* error, const std::string& what, const std::error_code& ec) {
  if (error) *error = what + ": " + ec.message();
  return false;
}

bool fail(std::string* error, const std::string& what) {
  if (error) *error = what;
  return false;
}

// A name beside `path` that no other copy in this process uses.
std::string temporarySibling(const std::string& path) {
  // The process id keeps names apart across processes and the atomic counter keeps them apart
  // across threads, as in "a/b.tmp-4242-0".
  static std::atomic<unsigned> counter{0};
  return path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

}  // namespace

bool FileTree::itemExists(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as an item; a failed lookup
  // counts as nothing there.
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

bool FileTree::isFolder(const std::string& path) {
  std::error_code ec;
  // This follows links, unlike isPlainFile: a link to a folder is a folder.
  return fs::is_directory(path, ec);
}

bool FileTree::isPlainFile(const std::string& path) {
  std::error_code ec;
  // A link to a file is not a plain file here.
  return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

bool FileTree::createFolder(const std::string& path, std::string* error) {
  std::error_code ec;
  fs::create_directories(path, ec);
  // An error with a folder standing there anyway, made meanwhile by someone else, is accepted.
  if (ec && !isFolder(path)) return fail(error, "cannot create " + path, ec);
  return true;
}

bool FileTree::removeItem(const std::string& path, std::string* error) {
  std::error_code ec;
  // A missing path is no error: remove_all then removes nothing.
  fs::remove_all(path, ec);
  if (ec) return fail(error, "cannot remove " + path, ec);
  return true;
}

bool FileTree::moveItem(const std::string& from, const std::string& to, std::string* error) {
  if (!itemExists(from)) return fail(error, "nothing to move at " + from);
  // Checked first because a rename would silently replace a file or an empty folder at `to`.
  if (itemExists(to)) return fail(error, "cannot move " + from + ": " + to + " exists");
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return fail(error, "cannot move " + from + " to " + to, ec);
  return true;
}

bool FileTree::copyItem(const std::string& from, const std::string& to, std::string* error) {
  std::error_code ec;
  if (fs::symlink_status(from, ec).type() == fs::file_type::not_found) {
    return fail(error, "nothing to copy at " + from);
  }
  if (itemExists(to)) return fail(error, "cannot copy to " + to + ": it exists");
  const std::string temporary = temporarySibling(to);
  // Links are copied as links, not as what they point to.
  fs::copy(from, temporary, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  // On any failure the partial temporary copy is removed before reporting.
  if (!ec) fs::rename(temporary, to, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove_all(temporary, ignored);
    return fail(error, "cannot copy " + from + " to " + to, ec);
  }
  return true;
}

bool FileTree::mergeFolder(const std::string& from, const std::string& into, std::string* error,
                              size_t* movesLeft) {
  return mergeInto(from, into, into, error, movesLeft);
}

bool FileTree::mergeInto(const std::string& from, const std::string& into, const std::string& top,
                            std::string* error, size_t* movesLeft) {
  std::error_code ec;
  // The top folder is the caller's own and may be reached through a link
  // (the cache folder pinned by its descriptor); below it a link is an entry.
  const fs::file_type existing = (into == top ? fs::status(into, ec) : fs::symlink_status(into, ec)).type();
  if (existing != fs::file_type::directory && existing != fs::file_type::not_found) {
    // A file or link named like the folder gives way to it; an unlink is one
    // step, so a second run finds either the file or nothing.
    fs::remove(into, ec);
    if (ec) return fail(error, "cannot remove " + into, ec);
  }
  // A folder made by someone else since the check is accepted.
  if (existing != fs::file_type::directory && ::mkdir(into.c_str(), 0700) != 0 && !isFolder(into)) {
    return fail(error, "cannot create " + into, std::error_code(errno, std::generic_category()));
  }
  // Listed first: the loop moves entries out of the folder it reads.
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  if (ec) return fail(error, "cannot list " + from, ec);
  for (const fs::path& entry : entries) {
    const std::string target = (fs::path(into) / entry.filename()).string();
    // A link to a folder is moved as one entry, not merged into.
    const bool ok = fs::symlink_status(entry, ec).type() == fs::file_type::directory
                        ? mergeInto(entry.string(), target, top, error, movesLeft)
                        : moveFileInto(entry.string(), target, top, error, movesLeft);
    if (!ok) return false;
  }
  fs::remove(from, ec);  // empty by now
  if (ec) return fail(error, "cannot remove " + from, ec);
  return true;
}

bool FileTree::moveFileInto(const std::string& file, const std::string& target, const std::string& top,
                               std::string* error, size_t* movesLeft) {
  if (movesLeft) {
    // Only file moves count: with a budget of 2 and three files, two move and the third fails with
    // "stopped before moving".
    if (*movesLeft == 0) return fail(error, "stopped before moving " + file);
    --*movesLeft;
  }
  std::error_code ec;
  std::string aside;
  if (fs::symlink_status(target, ec).type() == fs::file_type::directory) {
    // The folder in the way gets a name beside `top`.
    aside = temporarySibling(top);
    fs::rename(target, aside, ec);
    if (ec) return fail(error, "cannot move " + target + " aside", ec);
  }
  fs::rename(file, target, ec);  // replaces a file of the same name in one step
  if (ec) return fail(error, "cannot move " + file + " to " + target, ec);
  // What cannot be removed stays aside, under a name the caller knows to sweep.
  if (!aside.empty() && (fs::remove_all(aside, ec), ec)) {
    Log::format("delete file failed:%s err:%s", aside.c_str(), ec.message().c_str());
  }
  return true;
}

std::optional<std::string> FileTree::writeNewFile(const std::string& folder, const std::string& name,
                                                  const std::string& data, std::string* error) {
  std::string path;
  const int fd = Files::createTemporary(folder, name, &path);
  if (fd < 0) {
    fail(error, "cannot create " + Files::temporaryTemplate(folder, name),
         std::error_code(errno, std::generic_category()));
    return std::nullopt;
  }
  // The first failure wins: write's errno is kept over close's.
  int saved = Files::writeAll(fd, data) ? 0 : errno;
  if (::close(fd) != 0 && saved == 0) saved = errno;
  if (saved == 0) return path;
  fail(error, "cannot write " + path, std::error_code(saved, std::generic_category()));
  // The file that could not be written whole is unlinked, so no partial file remains.
  if (::unlink(path.c_str()) != 0) {
    Log::format("delete file failed:%s err:%s", path.c_str(), std::strerror(errno));
  }
  return std::nullopt;
}

}  // namespace platform
