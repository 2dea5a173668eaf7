/*
 * Mounts a tmpfs of the given size over a folder, creating the folder first, and records in error_
 * why when it cannot; the destructor unmounts only if mounting succeeded.
 */
#include "TmpfsMount.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace testsupport {

TmpfsMount::TmpfsMount(std::string folder, const std::string& size) : folder_(std::move(folder)) {
  if (geteuid() != 0) {
    error_ = "mounting a tmpfs needs root";
    return;
  }
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  const std::string options = "size=" + size;
  if (mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    error_ = std::string("mount -t tmpfs failed: ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

TmpfsMount::~TmpfsMount() {
  // MNT_DETACH lets the unmount go through even while files inside are still open.
  if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
}

}  // namespace testsupport
