/*
 * Answers Wi-Fi queries from the device profile: one interface, and for it whichever of SSID and
 * BSSID the profile holds.
 */
#include "WifiInfo.h"

#include "DeviceProfile.h"

namespace platform {

std::vector<std::string> WifiInfo::supportedInterfaces() { return {kInterfaceName}; }

Dictionary WifiInfo::currentNetworkInfo(const std::string& interfaceName) {
  Dictionary info;
  // Any other interface name yields an empty dictionary.
  if (interfaceName != kInterfaceName) return info;
  auto profile = DeviceProfile::current();
  if (profile->wifiSSID) info["SSID"] = *profile->wifiSSID;
  if (profile->wifiBSSID) info["BSSID"] = *profile->wifiBSSID;
  return info;
}

}  // namespace platform
