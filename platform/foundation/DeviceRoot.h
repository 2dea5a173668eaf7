// DeviceRoot: the folder that stands for one phone (see the README's layout).
#pragma once

#include <string>

namespace platform {

class DeviceRoot {
 public:
  // The root a binary uses: `commandLineRoot` when not empty, else
  // $BROOKMESH_ROOT, else $XDG_DATA_HOME/brookmesh, else
  // ~/.local/share/brookmesh.
  static std::string resolve(const std::string& commandLineRoot);

  // Makes `path` the process's device root, creating it when missing.
  // Returns false (with `error` filled) when it cannot be created or is not
  // a writable folder.
  static bool set(const std::string& path, std::string* error = nullptr);
  static const std::string& path();
};

}  // namespace platform
