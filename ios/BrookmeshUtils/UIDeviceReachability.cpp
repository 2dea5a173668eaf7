/*
 * Answers questions about the device's network by reading the system afresh on each call, through
 * the platform's interface list, reachability, carrier and Wi-Fi services. Byte counts add up the
 * counters of the interface the current route uses. Carrier checks compare the SIM's mobile
 * country code with a short list. Wi-Fi answers come from the first supported interface that
 * reports a joined network. Only the single device object outlives a call.
 */
#include "UIDeviceReachability.h"

#include <algorithm>
#include <charconv>
#include <initializer_list>

#include "device/CarrierInfo.h"
#include "device/DeviceProfile.h"
#include "device/InterfaceList.h"
#include "device/Reachability.h"
#include "device/WifiInfo.h"

namespace {

constexpr float kFirstVersionWithBSSID = 4.1f;

enum class Direction { Sent, Received };

// A failed interface read gives 0. Only entries with an address, at link level, not loopback,
// carrying data and named for the route's interface count; two such entries of 4000 and 500 give
// 4500.
uint64_t activeInterfaceBytes(Direction direction) {
  auto entries = platform::InterfaceList::read();
  if (!entries) return 0;
  uint64_t sum = 0;
  for (const auto& entry : *entries) {
    if (!entry.hasAddress || !entry.isLinkLevel || entry.isLoopback) continue;
    // The route may change during the walk; each entry asks afresh.
    const char* wanted = platform::Reachability::isReachableViaWWAN() ? UIDeviceReachability::kCellularInterface
                                                                       : UIDeviceReachability::kWifiInterface;
    if (entry.name != wanted || !entry.hasData) continue;
    sum += direction == Direction::Sent ? entry.sentBytes : entry.receivedBytes;
  }
  return sum;
}

// True when the carrier's code equals any listed text; no carrier or no code gives false.
bool carrierCountryIsOneOf(std::initializer_list<const char*> codes) {
  auto carrier = platform::CarrierInfo::subscriberCellularProvider();
  if (!carrier || !carrier->mobileCountryCode) return false;
  return std::any_of(codes.begin(), codes.end(),
                     [&](const char* code) { return *carrier->mobileCountryCode == code; });
}

// The information of the first Wi-Fi interface that has joined a network,
// or an empty dictionary.
platform::Dictionary currentWifiNetwork() {
  for (const auto& name : platform::WifiInfo::supportedInterfaces()) {
    platform::Dictionary info = platform::WifiInfo::currentNetworkInfo(name);
    if (!info.empty()) return info;
  }
  return {};
}

// A missing key or a value that is not text gives nullopt.
std::optional<std::string> textMember(const platform::Dictionary& info, const char* key) {
  auto found = info.find(key);
  if (found == info.end() || !found->second.isText()) return std::nullopt;
  return found->second.text();
}

}  // namespace

UIDeviceReachability& UIDeviceReachability::currentDevice() {
  static UIDeviceReachability device;
  return device;
}

uint64_t UIDeviceReachability::getWifiBytesOut() const { return activeInterfaceBytes(Direction::Sent); }

uint64_t UIDeviceReachability::getWifiBytesIn() const { return activeInterfaceBytes(Direction::Received); }

bool UIDeviceReachability::isInUSA() { return carrierCountryIsOneOf({"310", "311"}); }

bool UIDeviceReachability::isInChina() { return carrierCountryIsOneOf({"460"}); }

bool UIDeviceReachability::isInHongkong() { return carrierCountryIsOneOf({"454"}); }

bool UIDeviceReachability::isInTaiwan() { return carrierCountryIsOneOf({"466"}); }

std::optional<std::string> UIDeviceReachability::fetchSSID() { return textMember(currentWifiNetwork(), "SSID"); }

std::optional<std::string> UIDeviceReachability::getWifiMacAddress() {
  // The leading number of the version text ("9.3.1" is 9.3; no number is 0).
  const std::string systemVersion = platform::DeviceProfile::current()->systemVersion;
  float version = 0;
  std::from_chars(systemVersion.data(), systemVersion.data() + systemVersion.size(), version);
  // Below the threshold the Wi-Fi network is not looked up at all.
  if (version < kFirstVersionWithBSSID) return std::nullopt;
  auto bssid = textMember(currentWifiNetwork(), "BSSID");
  // Every colon is erased, so "a:b:c" becomes "abc"; the octets are not padded.
  if (bssid) std::erase(*bssid, ':');
  return bssid;
}
