// DeviceRoot: the folder that stands for one phone (see the README's layout).
#pragma once

#include <string>
#include <vector>

namespace platform {

class DeviceRoot {
 public:
  // The root a binary uses: `commandLineRoot` when not empty, else the
  // default root: $BROOKMESH_ROOT, else $XDG_DATA_HOME/brookmesh, else
  // ~/.local/share/brookmesh ("" when not even a home folder is known).
  static std::string resolve(const std::string& commandLineRoot);

  // Makes `path` the process's device root, creating it (mode 0700) when
  // missing.
  // Returns false (with `error` filled) when it cannot be created or is not
  // a writable folder.
  static bool set(const std::string& path, std::string* error = nullptr);
  // The root set, or the default root when none was set (a library used by
  // a tool or a test), so that no path ever falls back to the file system's
  // root.
  static std::string path();

  // Checks that the root set and each of `folders` (paths below it), with
  // every folder between, belong to the user running the process and that
  // no one else can write them, as a phone's sandbox is private. Folders
  // that do not exist yet are skipped: only this user can make them. A
  // link is followed only when its target passes the same check. False,
  // with `error` naming the path and what is wrong, otherwise.
  static bool checkPrivate(const std::vector<std::string>& folders, std::string* error);
  // The same check for one folder already open as `fd`. `problem` gets
  // what is wrong, in a few words.
  static bool isPrivateFolder(int fd, std::string* problem);

  // A path that keeps naming the folder `folder` (below the root) names
  // now. When a link stands on the way to it, the folder is opened once and
  // reached through that descriptor (/proc/self/fd/N) from then on, so a
  // link swapped in later, anywhere on the way, does not move it. Without
  // a link on the way, `folder` itself: only this user can change the root.
  static std::string pinnedPath(const std::string& folder);

  // Tests: forget the root set, as in a process that never set one.
  static void reset();
};

}  // namespace platform
