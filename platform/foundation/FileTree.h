// FileTree: operations on files and whole folder trees (create, remove,
// move, copy, merge, flush). Each returns false (or nothing) and fills
// `error` (a readable description) when it fails; none throws.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace platform {

class FileTree {
 public:
  // Anything at `path`: a file, a folder or a symbolic link (even a dangling one).
  [[nodiscard]] static bool itemExists(const std::string& path);
  // A folder, or a link to one.
  [[nodiscard]] static bool isFolder(const std::string& path);
  // A regular file, not a link.
  [[nodiscard]] static bool isPlainFile(const std::string& path);

  // Creates the folder and its missing parents. Succeeds when the folder
  // already exists, also when another thread has just created it.
  [[nodiscard]] static bool createFolder(const std::string& path, std::string* error);
  // Removes the file, link or whole folder tree at `path`.
  [[nodiscard]] static bool removeItem(const std::string& path, std::string* error);
  // Renames `from` to `to`; fails when something is already at `to`.
  [[nodiscard]] static bool moveItem(const std::string& from, const std::string& to, std::string* error);
  // Copies the file or folder tree `from` to `to`, which must not exist.
  // The copy is made beside `to` under a temporary name and renamed into
  // place, so `to` never holds half a copy.
  [[nodiscard]] static bool copyItem(const std::string& from, const std::string& to, std::string* error);
  // Moves every file below the folder `from` into the same place below the
  // folder `into` (created when missing), each by one rename that replaces a
  // file of the same name; entries of `into` that `from` lacks stay, and
  // `from` is removed as it empties. A folder standing where a file goes is
  // first renamed aside, next to `into` (a name that begins with its name and
  // ".tmp-"), then removed; a file standing where a folder goes is removed.
  // Stopped half-way, the merge can be run again and finishes the rest.
  // Nothing is flushed: the caller makes the renames durable at once with
  // Files::syncFileSystem() when the merge is done.
  // `movesLeft`, when given, bounds the number of renames: at 0 the merge
  // stops and fails as if the process had been killed there.
  [[nodiscard]] static bool mergeFolder(const std::string& from, const std::string& into, std::string* error,
                          size_t* movesLeft = nullptr);

  // Creates a new temporary file of Files' form, "<folder>/.<name>.tmp-XXXXXX"
  // (0600), holding `data` and gives its path; nothing when it cannot be
  // created or written whole (the half-written file is then removed). It is
  // not flushed.
  [[nodiscard]] static std::optional<std::string> writeNewFile(const std::string& folder, const std::string& name,
                                                               const std::string& data, std::string* error);

 private:
  static bool mergeInto(const std::string& from, const std::string& into, const std::string& top, std::string* error,
                        size_t* movesLeft);
  static bool moveFileInto(const std::string& file, const std::string& target, const std::string& top,
                           std::string* error, size_t* movesLeft);
};

}  // namespace platform
