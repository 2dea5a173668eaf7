// BundleStore: the file operations of the script-bundle cache folder. Each
// returns false and fills `error` (a readable description) when it fails;
// none throws.
#pragma once

#include <string>

class BundleStore {
 public:
  // Anything at `path`: a file, a folder or a symbolic link (even a dangling one).
  static bool itemExists(const std::string& path);
  // A folder, or a link to one.
  static bool isFolder(const std::string& path);
  // A regular file, not a link.
  static bool isPlainFile(const std::string& path);

  // Creates the folder and its missing parents. Succeeds when the folder
  // already exists, also when another thread has just created it.
  static bool createFolder(const std::string& path, std::string* error);
  // Removes the file, link or whole folder tree at `path`.
  static bool removeItem(const std::string& path, std::string* error);
  // Renames `from` to `to`; fails when something is already at `to`.
  static bool moveItem(const std::string& from, const std::string& to, std::string* error);
  // Copies the file or folder tree `from` to `to`, which must not exist.
  // The copy is made beside `to` under a temporary name and renamed into
  // place, so `to` never holds half a copy.
  static bool copyItem(const std::string& from, const std::string& to, std::string* error);
  // Moves every entry of the folder `from` into the folder `into` (created
  // when missing): files of the same names are replaced, folders merged, and
  // entries of `into` that `from` lacks stay.
  static bool mergeFolder(const std::string& from, const std::string& into, std::string* error);

  // Moves an unpacked archive from `staging` into the cache folder: its
  // "assets" folder over the cache's "assets", then its "main.jsbundle" file
  // into place, last, so that a bundle waits only once everything it needs is
  // there. Other entries of the archive are left in `staging`.
  static bool applyUnpackedBundle(const std::string& staging, const std::string& cacheFolder, std::string* error);
};
