// Reachability: whether the device's present route runs over the cellular
// (WWAN) link, read from the device profile ("cellular").
#pragma once

namespace platform {

class Reachability {
 public:
  static bool isReachableViaWWAN();
};

}  // namespace platform
