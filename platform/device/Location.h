// Location types of the device layer: a coordinate, a fix, a placemark
// and the authorisation states, with the error domain and codes that the
// location manager and the geocoder report.
#pragma once

#include <optional>
#include <string>

#include "foundation/Date.h"

namespace platform {

struct LocationCoordinate2D {
  double latitude = 0;   // degrees
  double longitude = 0;  // degrees
};

struct Location {
  LocationCoordinate2D coordinate;
  double horizontalAccuracy = 5;  // metres
  Date timestamp;
};

// What reverse geocoding gives for a place; the administrative area is the
// province.
struct Placemark {
  Location location;
  std::optional<std::string> administrativeArea;
};

enum class AuthorizationStatus {
  NotDetermined = 0,
  Restricted = 1,
  Denied = 2,
  AuthorizedAlways = 3,
  AuthorizedWhenInUse = 4,
};

inline constexpr const char* kLocationErrorDomain = "kCLErrorDomain";
enum LocationErrorCode {
  LocationErrorLocationUnknown = 0,
  LocationErrorDenied = 1,
  LocationErrorNetwork = 2,
  LocationErrorGeocodeFoundNoResult = 8,
  LocationErrorGeocodeCanceled = 10,
};

}  // namespace platform
