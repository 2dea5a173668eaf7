// DeviceHelper: the script layer's device module, and the app's one location
// fix per launch. The fix is reverse-geocoded, and the place's administrative
// area (the province) is kept in the shared instance and announced with the
// in-process notification "locationNotificationPosted" {"province": text}.
//
// The shared instance (shareInstance) runs the location work; the runtime
// makes a separate module instance, whose methods read the shared one.
//
// The module also answers the Wi-Fi IPv4 address, the carrier's name and a
// device identifier of the script layer's own: a random UUID made on first
// use and kept in the keychain (KeyChainStore), so that it outlives the
// app's files. It opens URLs for the script layer on the main thread.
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
  // Service and account of the identifier's keychain item.
  static constexpr const char* kDeviceIDKey = "com.zandorveth.Brookmesh";
  static constexpr const char* kWifiInterface = "en0";
  static constexpr const char* kNoAddress = "error";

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

  // The last IPv4 address of "en0" in the interface list, or "error" when
  // it has none or the list cannot be read.
  static std::string getIPAddress();
  // The stored identifier; a new one is made and saved when none is stored
  // or the stored one is not a non-empty text.
  static std::string getUUID();

  // Exported: each calls back with a one-element array.
  void getIpAddress(platform::Callback callback);
  void getDeviceID(platform::Callback callback);
  // [the carrier's name], or [""] without a SIM or a name.
  void getCarrierName(platform::Callback callback);
  // Exported with a callback that it never calls; does nothing.
  void getEncryptString(platform::Callback callback);
  // Asks the application to open the URL on the main thread and returns at
  // once; a text that makes no URL (or null) opens nothing.
  void openUrl(std::optional<std::string> url);

  std::optional<std::string> province() const;
  void setProvince(std::optional<std::string> province);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<platform::LocationManager> locationManager_;
  std::optional<std::string> province_;
};
