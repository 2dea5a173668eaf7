// DeviceHelper: the script layer's device module, and the app's one location
// fix per launch. The fix is reverse-geocoded, and the place's administrative
// area (the province) is kept in the shared instance and announced with the
// in-process notification "locationNotificationPosted" {"province": text}.
//
// The shared instance (shareInstance) runs the location work; the runtime
// makes a separate module instance, whose methods read the shared one.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/LocationManager.h"
#include "script/BridgeModule.h"

class DeviceHelper : public platform::BridgeModule, public platform::LocationManagerDelegate {
 public:
  static constexpr const char* kLocationNotification = "locationNotificationPosted";
  static constexpr double kDistanceFilterMetres = 10.0;

  DeviceHelper();
  ~DeviceHelper() override;

  static std::shared_ptr<DeviceHelper> shareInstance();

  // Starts one location fix with a new location manager; runs on the main
  // thread, so the manager's callbacks come there too.
  void prepareLocation();
  std::shared_ptr<platform::LocationManager> locationManager() const;

  // Location manager delegate: the last fix of a delivery is geocoded and the
  // updates stop; an error is only logged.
  using platform::LocationManagerDelegate::locationManager;
  void locationManager(platform::LocationManager& manager,
                       const std::vector<platform::Location>& didUpdateLocations) override;
  void locationManager(platform::LocationManager& manager, const platform::Error& didFailWithError) override;

  // Reverse-geocodes the coordinate unless its latitude or longitude is 0.0.
  void getAddressWithCoordinate(platform::LocationCoordinate2D coordinate);
  // The geocode's completion: the last placemark's administrative area
  // becomes the shared instance's province and is posted.
  static void handleReverseGeocodeResult(const std::vector<platform::Placemark>& placemarks,
                                         const std::optional<platform::Error>& error);

  // Exported "getLocation": calls back with [the shared instance's province]
  // or [""] while there is none.
  void getLocation(platform::Callback callback);

  std::optional<std::string> province() const;
  void setProvince(std::optional<std::string> province);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<platform::LocationManager> locationManager_;
  std::optional<std::string> province_;
};
