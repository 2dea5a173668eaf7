// DeviceProfile: what a phone knows and Linux does not, read from
// <root>/device.json. Every field is optional:
//
//   {
//     "systemVersion": "9.3",
//     "carrier": {"name": "China Mobile", "mobileCountryCode": "460"},
//     "wifi": {"ssid": "Home", "bssid": "a0:b1:c2:d3:e4:f5"},
//     "cellular": false,
//     "location": {"authorization": "authorizedAlways",
//                  "fixes": [{"latitude": 31.23, "longitude": 121.47}],
//                  "error": "no signal"},
//     "geocoding": {"places": [{"latitude": 31.23, "longitude": 121.47,
//                               "province": "Shanghai"}],
//                   "default": "Beijing", "error": "offline"},
//     "installedSchemes": ["weixin", "mqqapi://"],
//     "analytics": {"onlineParams": {"key": "value"}, "adURL": "http://..."}
//   }
//
// A missing or unreadable file is a phone with no SIM, no Wi-Fi, no location
// and no share targets. A field of the wrong kind is logged and ignored; the
// rest of the file still counts.
//
// A place's "province" (and "default") is a text (one placemark), null (one
// placemark without an administrative area) or an array of those (several
// placemarks, possibly none). A place may carry "error" instead: its geocode
// fails with that text. "geocoding.error" makes every geocode fail.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Location.h"
#include "foundation/Value.h"

namespace platform {

struct GeocodeAnswer {
  LocationCoordinate2D coordinate;
  std::vector<Placemark> placemarks;
  std::optional<std::string> error;  // the geocode fails with this text
  int errorCode = 0;                 // and this code (LocationErrorCode)
};

struct DeviceProfile {
  // The profile of the current device root. The file is read again only
  // when it changed since the last call, so calling this per query is cheap.
  static std::shared_ptr<const DeviceProfile> current();
  static std::string filePath();
  // Reads profile text; `source` names it in log lines.
  static DeviceProfile parse(const std::string& text, const std::string& source);

  std::string systemVersion = "8.0";
  std::optional<std::string> carrierName;
  std::optional<std::string> mobileCountryCode;
  std::optional<std::string> wifiSSID;
  std::optional<std::string> wifiBSSID;
  bool cellular = false;

  // NotDetermined without a "location" object, else AuthorizedAlways unless
  // the profile says otherwise.
  AuthorizationStatus locationAuthorization = AuthorizationStatus::NotDetermined;
  std::vector<Location> locationFixes;        // delivered together, in order
  std::optional<std::string> locationError;   // delivered before the fixes

  std::vector<GeocodeAnswer> geocodePlaces;
  std::optional<GeocodeAnswer> geocodeDefault;  // for coordinates not listed
  std::optional<std::string> geocodeError;

  std::vector<std::string> installedSchemes;  // lower case, no ":" or "://"

  std::optional<Dictionary> analyticsOnlineParams;
  std::optional<std::string> analyticsAdURL;

  // Whether the app of `scheme` (any case, with or without "://") is installed.
  bool isSchemeInstalled(const std::string& scheme) const;
  // The answer of a reverse geocode of `coordinate`: the listed place at that
  // coordinate, else the default, else a "found no result" failure.
  GeocodeAnswer geocodeAnswerFor(LocationCoordinate2D coordinate) const;
};

}  // namespace platform
