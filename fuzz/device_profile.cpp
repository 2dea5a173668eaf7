// device.json, read by DeviceProfile, and the answers the app then takes
// from the profile.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzScratch.h"
#include "device/DeviceProfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzScratch::get();
  const std::string text(reinterpret_cast<const char*>(data), size);
  const platform::DeviceProfile profile = platform::DeviceProfile::parse(text, "device.json");
  (void)profile.isSchemeInstalled("weixin");
  (void)profile.isSchemeInstalled("mqqapi://");
  for (const platform::GeocodeAnswer& place : profile.geocodePlaces) {
    (void)profile.geocodeAnswerFor(place.coordinate);
  }
  (void)profile.geocodeAnswerFor({31.23, 121.47});
  return 0;
}
