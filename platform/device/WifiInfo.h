// WifiInfo: the Wi-Fi network in use, as the captive-network interface gives
// it: the supported Wi-Fi interfaces and each one's current network
// information ("SSID", "BSSID"), read from the device profile.
#pragma once

#include <string>
#include <vector>

#include "foundation/Value.h"

namespace platform {

class WifiInfo {
 public:
  static constexpr const char* kInterfaceName = "en0";

  // The Wi-Fi interfaces the device has: "en0".
  static std::vector<std::string> supportedInterfaces();
  // {"SSID": name, "BSSID": access point address} of the network that
  // `interfaceName` has joined; members the profile lacks are left out, so a
  // phone not on Wi-Fi (or another interface) gives an empty dictionary.
  static Dictionary currentNetworkInfo(const std::string& interfaceName);
};

}  // namespace platform
