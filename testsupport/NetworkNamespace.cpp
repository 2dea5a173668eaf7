/*
 * Makes a network namespace named after the process id through the ip command, proves it usable,
 * and deletes it when the object goes. create() deletes any stale namespace of that name, adds it,
 * brings up loopback through ip -n and tries setns() on a throwaway thread, returning null with a
 * reason at the first refusal.
 */
#include "NetworkNamespace.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace testsupport {

std::unique_ptr<NetworkNamespace> NetworkNamespace::create(const std::string& prefix, std::string& why) {
  if (geteuid() != 0) {
    why = "network namespaces need root";
    return nullptr;
  }
  // The pid suffix keeps test processes running at once apart; for example prefix "t" in pid 4321
  // gives "t-4321".
  std::string name = prefix + "-" + std::to_string(getpid());
  run("ip netns del " + name);  // left over from a run that was killed
  if (!run("ip netns add " + name)) {
    why = "\"ip netns add\" is refused here (needs CAP_SYS_ADMIN)";
    return nullptr;
  }
  std::unique_ptr<NetworkNamespace> made(new NetworkNamespace(name));
  if (!made->ip("link set lo up")) {
    why = "\"ip -n\" cannot enter a new network namespace here";
    // Returning null here destroys made, whose destructor deletes the namespace again.
    return nullptr;
  }
  if (!made->enterableFromAnotherThread()) {
    why = "setns() cannot enter a new network namespace here";
    return nullptr;
  }
  return made;
}

NetworkNamespace::~NetworkNamespace() { run("ip netns del " + name_); }

bool NetworkNamespace::ip(const std::string& arguments) const { return run("ip -n " + name_ + " " + arguments); }

bool NetworkNamespace::enter() const {
  int fd = open(("/var/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool entered = setns(fd, CLONE_NEWNET) == 0;
  close(fd);
  return entered;
}

// The probe runs on a thread of its own, which ends with it, so the caller's
// thread stays in its namespace.
bool NetworkNamespace::enterableFromAnotherThread() const {
  bool entered = false;
  std::thread probe([&] { entered = enter(); });
  probe.join();
  return entered;
}

bool NetworkNamespace::run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace testsupport
