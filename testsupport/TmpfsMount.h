// TmpfsMount: a small tmpfs mounted over a folder for as long as it lives,
// for tests of a disk that is full or nearly so. Mounting needs root; tests
// skip when the machine refuses, with error() telling why.
#pragma once

#include <string>

namespace testsupport {

class TmpfsMount {
 public:
  // `size` as mount(8) takes it: "256k", "72m".
  TmpfsMount(std::string folder, const std::string& size);
  ~TmpfsMount();
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  std::string folder_;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace testsupport
