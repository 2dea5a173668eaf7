#include "InterfaceList.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_link.h>
#include <net/if.h>
#include <sys/socket.h>

#include <mutex>

namespace platform {

namespace {

std::mutex sourceMutex;
InterfaceList::Source testSource;

std::optional<std::vector<InterfaceEntry>> readSystemList() {
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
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
      e.receivedBytes = stats->rx_bytes;
      e.sentBytes = stats->tx_bytes;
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
    source = testSource;
  }
  return source ? source() : readSystemList();
}

void InterfaceList::setSource(Source source) {
  std::lock_guard<std::mutex> lock(sourceMutex);
  testSource = std::move(source);
}

}  // namespace platform
