// NetworkNamespace: a network namespace of the test's own, deleted with the
// object. Tests that need one skip when the machine cannot give it: making a
// namespace needs root and CAP_SYS_ADMIN, and entering one can fail even where
// making it works (for example in a chroot whose "/" is not a mount point,
// where "ip -n" and setns() are refused).
#pragma once

#include <memory>
#include <string>

namespace testsupport {

class NetworkNamespace {
 public:
  // A namespace named "<prefix>-<pid>" that both "ip -n" and setns() can
  // enter; null, with `why` telling the reason, when the machine refuses.
  static std::unique_ptr<NetworkNamespace> create(const std::string& prefix, std::string& why);
  ~NetworkNamespace();
  NetworkNamespace(const NetworkNamespace&) = delete;
  NetworkNamespace& operator=(const NetworkNamespace&) = delete;

  const std::string& name() const { return name_; }
  // Runs "ip -n <name> <arguments>"; true when it succeeded.
  bool ip(const std::string& arguments) const;
  // Moves the calling thread into the namespace; false when it cannot.
  bool enter() const;

  // Runs a shell command quietly; true when it exited with status 0.
  static bool run(const std::string& command);

 private:
  explicit NetworkNamespace(std::string name) : name_(std::move(name)) {}
  bool enterableFromAnotherThread() const;

  std::string name_;
};

}  // namespace testsupport
