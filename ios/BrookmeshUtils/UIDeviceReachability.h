// UIDeviceReachability: questions about the device's present network, as
// the device class answers them: the bytes the active interface has moved,
// the SIM carrier's country, and the Wi-Fi network in use. Nothing is
// cached; every call reads the system afresh, from any thread. Every failure
// gives the neutral answer (0, false, nullopt) and is not logged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class UIDeviceReachability {
 public:
  static constexpr const char* kWifiInterface = "en0";
  static constexpr const char* kCellularInterface = "pdp_ip0";

  // The device the byte counts are asked of.
  static UIDeviceReachability& currentDevice();

  // The sent or received bytes of the active interface ("pdp_ip0" while the
  // route is cellular, else "en0"): the sum of the 32-bit counters of its
  // link-level entries, which wrap and restart as the system's do.
  uint64_t getWifiBytesOut() const;
  uint64_t getWifiBytesIn() const;

  // Whether the SIM carrier's mobile country code is "310" or "311", "460",
  // "454", "466"; false without a SIM or a code.
  static bool isInUSA();
  static bool isInChina();
  static bool isInHongkong();
  static bool isInTaiwan();

  // The name of the Wi-Fi network in use, or nullopt off Wi-Fi.
  static std::optional<std::string> fetchSSID();
  // The access point's hardware address with the ":" separators removed
  // (octets as the system writes them), or nullopt off Wi-Fi or on a system
  // older than 4.1.
  static std::optional<std::string> getWifiMacAddress();

 private:
  UIDeviceReachability() = default;
};
