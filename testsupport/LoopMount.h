// LoopMount: a file system in an image file, mounted through a loop device
// over a folder for as long as it lives, for tests of what a power cut
// leaves on disk. It needs root, /dev/loop-control, the file system's mkfs
// and a kernel that mounts it; when one is missing, error() says which and
// nothing is left behind. The mount and the loop device go with the object,
// whatever the test found.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

class LoopMount {
 public:
  // A new image of `bytes` at `image`, formatted as `type` ("ext4", "xfs").
  static LoopMount formatted(const std::string& image, uint64_t bytes, const std::string& type,
                             const std::string& folder);
  // An image that holds a file system already, such as a copy of another;
  // `options` as mount(8) takes them.
  static LoopMount existing(const std::string& image, const std::string& type, const std::string& folder,
                            const std::string& options);

  ~LoopMount();
  LoopMount(LoopMount&& other) noexcept;
  LoopMount(const LoopMount&) = delete;
  LoopMount& operator=(const LoopMount&) = delete;
  LoopMount& operator=(LoopMount&&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  // "/dev/loopN".
  const std::string& device() const { return device_; }

  // Waits until the loop device has had no request in flight for `quiet`,
  // at most `limit`: then everything submitted to it is in the image file.
  // False when it never was.
  bool waitForIdle(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) const;

  // Runs a command to its end; its standard output and error in `output`.
  // Returns its exit status, or -1 when it could not be started.
  static int run(const std::vector<std::string>& arguments, std::string* output);

 private:
  LoopMount(std::string image, std::string folder) : image_(std::move(image)), folder_(std::move(folder)) {}
  bool attach();
  bool mount(const std::string& type, const std::string& options);
  void fail(const std::string& step, const std::string& output);

  std::string image_;
  std::string folder_;
  std::string device_;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace testsupport
