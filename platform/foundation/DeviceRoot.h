// DeviceRoot: the folder that stands for one phone (see the README's layout).
#pragma once

#include <string>

namespace platform {

class DeviceRoot {
 public:
  // The root a binary uses: `commandLineRoot` when not empty, else the
  // default root: $BROOKMESH_ROOT, else $XDG_DATA_HOME/brookmesh, else
  // ~/.local/share/brookmesh ("" when not even a home folder is known).
  static std::string resolve(const std::string& commandLineRoot);

  // Makes `path` the process's device root, creating it when missing.
  // Returns false (with `error` filled) when it cannot be created or is not
  // a writable folder.
  static bool set(const std::string& path, std::string* error = nullptr);
  // The root set, or the default root when none was set (a library used by
  // a tool or a test), so that no path ever falls back to the file system's
  // root.
  static std::string path();

  // Tests: forget the root set, as in a process that never set one.
  static void reset();
};

}  // namespace platform
