// CarrierInfo: the SIM's carrier, as the telephony network information gives
// it, read from the device profile.
#pragma once

#include <optional>
#include <string>

namespace platform {

struct Carrier {
  std::optional<std::string> carrierName;
  std::optional<std::string> mobileCountryCode;
};

class CarrierInfo {
 public:
  // The subscriber's cellular provider, or nullopt on a phone with no SIM
  // (a profile that names neither a carrier nor a country code).
  static std::optional<Carrier> subscriberCellularProvider();
};

}  // namespace platform
