/*
 * Lists network interfaces from getifaddrs and fills each link-level entry's byte counters. When
 * the interface appears in a netlink RTM_GETLINK dump, its 64-bit statistics are used; otherwise
 * the 32-bit rtnl_link_stats that getifaddrs carries are used. The dump is parsed message by
 * message into a name-to-counters map before the address list is walked. A test source stored
 * under a mutex replaces the system list; read copies it out under the lock and calls it unlocked.
 */
#include "InterfaceList.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

namespace platform {

namespace {

std::mutex sourceMutex;
// An empty function means the system list is used.
InterfaceList::Source testSource;

struct WideCounters {
  uint64_t received = 0;
  uint64_t sent = 0;
};
using WideCounterMap = std::map<std::string, WideCounters>;

// The name and 64-bit counters of one RTM_NEWLINK message, if it has both.
void takeLink(const struct nlmsghdr* message, WideCounterMap& counters) {
  const auto* info = static_cast<const struct ifinfomsg*>(NLMSG_DATA(message));
  // Bytes of attributes after the ifinfomsg header; RTA_OK stops the walk when this runs out, so a
  // short or malformed message yields no attributes.
  int length = static_cast<int>(message->nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof *info));
  std::string name;
  std::optional<WideCounters> wide;
  for (const struct rtattr* a = IFLA_RTA(info); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
    if (a->rta_type == IFLA_IFNAME) {
      // strnlen bounds the name by the payload, so a name without its terminating NUL is still
      // read within the attribute.
      name.assign(static_cast<const char*>(RTA_DATA(a)), strnlen(static_cast<const char*>(RTA_DATA(a)), RTA_PAYLOAD(a)));
    } else if (a->rta_type == IFLA_STATS64 && RTA_PAYLOAD(a) >= sizeof(struct rtnl_link_stats64)) {
      struct rtnl_link_stats64 stats;
      std::memcpy(&stats, RTA_DATA(a), sizeof stats);  // attributes are only 4-byte aligned
      wide = WideCounters{stats.rx_bytes, stats.tx_bytes};
    }
  }
  // A link missing either its name or its 64-bit stats is left out, so its getifaddrs entry falls
  // back to the 32-bit counters.
  if (!name.empty() && wide) counters[name] = *wide;
}

// Reads the dump's answer; false when it cannot be read to its end.
bool receiveLinks(int fd, WideCounterMap& counters) {
  std::vector<char> buffer(65536);
  for (;;) {
    // MSG_TRUNC: the length of a message too large for the buffer shows.
    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_TRUNC);
    if (n < 0 && errno == EINTR) continue;
    // With MSG_TRUNC, an n larger than the buffer means a message was cut; the dump is then given
    // up as unreadable rather than partly parsed.
    if (n <= 0 || static_cast<size_t>(n) > buffer.size()) return false;
    int left = static_cast<int>(n);
    // NLMSG_OK compares the header's unsigned length with the signed `left`
    // (which NLMSG_NEXT may take below zero); clang warns inside the macro.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
    for (auto* m = reinterpret_cast<struct nlmsghdr*>(buffer.data()); NLMSG_OK(m, left); m = NLMSG_NEXT(m, left)) {
      // A dump may span several recv calls; only NLMSG_DONE ends it.
      if (m->nlmsg_type == NLMSG_DONE) return true;
      if (m->nlmsg_type == NLMSG_ERROR) return false;
      if (m->nlmsg_type == RTM_NEWLINK) takeLink(m, counters);
    }
#pragma GCC diagnostic pop
  }
}

// Every interface's 64-bit byte counters by name, from one RTM_GETLINK
// dump; empty when netlink cannot be asked.
WideCounterMap readWideCounters() {
  WideCounterMap counters;
  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return counters;
  struct {
    struct nlmsghdr header;
    struct ifinfomsg info;
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof request.info);
  request.header.nlmsg_type = RTM_GETLINK;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.info.ifi_family = AF_UNSPEC;
  struct sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  bool sent = ::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<struct sockaddr*>(&kernel),
                       sizeof kernel) == static_cast<ssize_t>(request.header.nlmsg_len);
  // Any failure clears partial counters, so every interface falls back to one width rather than a
  // mix.
  if (!sent || !receiveLinks(fd, counters)) counters.clear();
  ::close(fd);
  return counters;
}

std::optional<std::vector<InterfaceEntry>> readSystemList() {
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  const WideCounterMap wide = readWideCounters();
  std::vector<InterfaceEntry> entries;
  for (struct ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    InterfaceEntry e;
    e.name = a->ifa_name ? a->ifa_name : "";
    e.hasAddress = a->ifa_addr != nullptr;
    e.isLinkLevel = e.hasAddress && a->ifa_addr->sa_family == AF_PACKET;
    e.isLoopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
    if (e.hasAddress && a->ifa_addr->sa_family == AF_INET) {
      char text[INET_ADDRSTRLEN];
      const auto* address = reinterpret_cast<const struct sockaddr_in*>(a->ifa_addr);
      if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) e.ipv4Address = text;
    }
    if (e.isLinkLevel && a->ifa_data != nullptr) {
      auto* stats = static_cast<const struct rtnl_link_stats*>(a->ifa_data);
      e.hasData = true;
      // The netlink and getifaddrs views are matched by interface name; a match makes the counters
      // 64-bit.
      auto it = wide.find(e.name);
      if (it != wide.end()) {
        e.receivedBytes = it->second.received;
        e.sentBytes = it->second.sent;
        e.counterBits = 64;
      } else {
        e.receivedBytes = stats->rx_bytes;
        e.sentBytes = stats->tx_bytes;
      }
    }
    entries.push_back(std::move(e));
  }
  freeifaddrs(list);
  return entries;
}

}  // namespace

std::optional<std::vector<InterfaceEntry>> InterfaceList::read() {
  Source source;
  {
    std::lock_guard<std::mutex> lock(sourceMutex);
    // Copied under the lock and called after it, so a source may call setSource without
    // deadlocking.
    source = testSource;
  }
  return source ? source() : readSystemList();
}

void InterfaceList::setSource(Source source) {
  std::lock_guard<std::mutex> lock(sourceMutex);
  testSource = std::move(source);
}

}  // namespace platform
