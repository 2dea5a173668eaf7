/*
 * Carries out the cache folder's file operations through std::filesystem's error_code overloads,
 * so nothing throws, and turns each failure into a false return and a message through the two fail
 * helpers. The small queries and moves build up to copyItem, which copies into a temporary sibling
 * and renames it into place, and mergeFolder, which walks a folder tree and renames its entries
 * over the target tree. applyUnpackedBundle combines them: the assets tree is merged first and the
 * bundle file renamed last, so a failure part way stops before the bundle moves.
 */
#include "BundleStore.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Fills the message only when the caller passed somewhere to put it. Every failing operation
// returns through one of these, so callers can write return fail(...).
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
  // The atomic counter is shared by all threads, so two copies started at once in this process get
  // different names; the process id keeps processes apart. For example, the third call in process
  // 412 for "/c/assets" gives "/c/assets.tmp-412-2".
  static std::atomic<unsigned> counter{0};
  return path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

}  // namespace

bool BundleStore::itemExists(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link still counts as existing. Any error,
  // such as a denied lookup, makes the answer false.
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

bool BundleStore::isFolder(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool BundleStore::isPlainFile(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a link to a regular file is not a plain file. On
  // error the reported type is not regular, so the answer is false.
  return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

bool BundleStore::createFolder(const std::string& path, std::string* error) {
  std::error_code ec;
  fs::create_directories(path, ec);
  // create_directories can report an error when another thread or process created the folder
  // first. The folder being there afterwards counts as success.
  if (ec && !isFolder(path)) return fail(error, "cannot create " + path, ec);
  return true;
}

bool BundleStore::removeItem(const std::string& path, std::string* error) {
  std::error_code ec;
  // remove_all on a path that does not exist removes nothing and reports no error, so removing a
  // missing item succeeds.
  fs::remove_all(path, ec);
  if (ec) return fail(error, "cannot remove " + path, ec);
  return true;
}

bool BundleStore::moveItem(const std::string& from, const std::string& to, std::string* error) {
  // These checks come before the rename because a POSIX rename would replace a file already at
  // `to`; here an existing destination is a failure.
  if (!itemExists(from)) return fail(error, "nothing to move at " + from);
  if (itemExists(to)) return fail(error, "cannot move " + from + ": " + to + " exists");
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return fail(error, "cannot move " + from + " to " + to, ec);
  return true;
}

bool BundleStore::copyItem(const std::string& from, const std::string& to, std::string* error) {
  std::error_code ec;
  if (fs::symlink_status(from, ec).type() == fs::file_type::not_found) {
    return fail(error, "nothing to copy at " + from);
  }
  if (itemExists(to)) return fail(error, "cannot copy to " + to + ": it exists");
  const std::string temporary = temporarySibling(to);
  // recursive takes the whole tree, and copy_symlinks copies links as links instead of copying
  // what they point to.
  fs::copy(from, temporary, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  // The rename runs only after a complete copy, which is what keeps `to` from ever holding a
  // partial tree.
  if (!ec) fs::rename(temporary, to, ec);
  if (ec) {
    std::error_code ignored;
    // Errors while cleaning up are ignored, so the error reported stays the copy's own.
    fs::remove_all(temporary, ignored);
    return fail(error, "cannot copy " + from + " to " + to, ec);
  }
  return true;
}

bool BundleStore::mergeFolder(const std::string& from, const std::string& into, std::string* error) {
  std::error_code ec;
  // symlink_status means a link to a folder does not count as a folder here. It is removed, and
  // the whole `from` folder is renamed into its place.
  if (fs::symlink_status(into, ec).type() != fs::file_type::directory) {
    // A file or link named like the folder gives way to the folder.
    if (itemExists(into) && !removeItem(into, error)) return false;
    return moveItem(from, into, error);
  }
  // Listed first: the loop moves entries out of the folder it reads.
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  if (ec) return fail(error, "cannot list " + from, ec);
  for (const fs::path& entry : entries) {
    const fs::path target = fs::path(into) / entry.filename();
    // A subfolder recurses, so its contents merge into the target instead of replacing the whole
    // subtree. A failure stops the merge, and entries already moved stay moved.
    if (fs::symlink_status(entry, ec).type() == fs::file_type::directory) {
      if (!mergeFolder(entry, target, error)) return false;
      continue;
    }
    // rename cannot put a file over a folder, so a folder in the way is removed first.
    if (fs::symlink_status(target, ec).type() == fs::file_type::directory && !removeItem(target, error)) {
      return false;
    }
    fs::rename(entry, target, ec);  // replaces a file of the same name in one step
    if (ec) return fail(error, "cannot move " + entry.string() + " to " + target.string(), ec);
  }
  return true;
}

bool BundleStore::applyUnpackedBundle(const std::string& staging, const std::string& cacheFolder,
                                      std::string* error) {
  const std::string assets = staging + "/assets";
  std::error_code ec;
  if (fs::symlink_status(assets, ec).type() == fs::file_type::directory &&
      !mergeFolder(assets, cacheFolder + "/assets", error)) {
    return false;
  }
  const std::string bundle = staging + "/main.jsbundle";
  // Without a plain main.jsbundle in staging, the merged assets alone count as success. A link or
  // folder with that name is not moved.
  if (!isPlainFile(bundle)) return true;
  fs::rename(bundle, cacheFolder + "/main.jsbundle", ec);  // replaces a bundle already waiting
  if (ec) return fail(error, "cannot move " + bundle + " into " + cacheFolder, ec);
  return true;
}
