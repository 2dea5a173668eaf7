// InterfaceList: the machine's network interfaces with their byte counters,
// as getifaddrs gives them. On Linux the link-level entries are the
// AF_PACKET ones; their byte counters are the kernel's 64-bit ones, asked
// for by netlink (IFLA_STATS64), or, when that fails, the 32-bit ones of
// getifaddrs's struct rtnl_link_stats. The AF_INET entries carry the
// interface's IPv4 addresses. Tests can put a list of their own in place
// of the real one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct InterfaceEntry {
  std::string name;
  bool hasAddress = false;  // the entry carries an address at all
  bool isLinkLevel = false; // the address is the link-level one that carries counters
  bool hasData = false;     // the link-level statistics record is present
  uint64_t receivedBytes = 0;
  uint64_t sentBytes = 0;
  int counterBits = 32;     // the width of the counters: 32 or 64
  bool isLoopback = false;                 // the interface's loopback flag is set
  std::optional<std::string> ipv4Address;  // dotted decimal, for an IPv4 entry
};

class InterfaceList {
 public:
  // The current list in list order, or nullopt when the system call fails.
  static std::optional<std::vector<InterfaceEntry>> read();

  using Source = std::function<std::optional<std::vector<InterfaceEntry>>()>;
  // Replaces the system's list (an empty function restores it).
  static void setSource(Source source);
};

}  // namespace platform
