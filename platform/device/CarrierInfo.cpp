/*
 * Turns the current device profile's carrier name and country code into a Carrier, or nullopt when
 * both are absent.
 */
#include "CarrierInfo.h"

#include "DeviceProfile.h"

namespace platform {

std::optional<Carrier> CarrierInfo::subscriberCellularProvider() {
  auto profile = DeviceProfile::current();
  if (!profile->carrierName && !profile->mobileCountryCode) return std::nullopt;
  return Carrier{profile->carrierName, profile->mobileCountryCode};
}

}  // namespace platform
