// LocationManager: location updates from the device profile. Starting updates
// delivers, on the main run loop: a denial when the profile's authorisation is
// denied or restricted; else the profile's location error, if any, and then
// all of its fixes in one didUpdateLocations call. A manager whose
// authorisation is not determined delivers nothing. Each start delivers once;
// stopping updates (or releasing the manager) drops what has not been
// delivered yet.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "Location.h"
#include "foundation/Error.h"

namespace platform {

class LocationManager;

// Delegate callbacks, all on the main run loop. The delegate is not owned: its
// owner clears it (setDelegate(nullptr)) before going away.
class LocationManagerDelegate {
 public:
  virtual ~LocationManagerDelegate() = default;
  virtual void locationManager(LocationManager& /*manager*/, const std::vector<Location>& /*didUpdateLocations*/) {}
  virtual void locationManager(LocationManager& /*manager*/, const Error& /*didFailWithError*/) {}
  virtual void locationManager(LocationManager& /*manager*/, AuthorizationStatus /*didChangeAuthorizationStatus*/) {}
};

class LocationManager : public std::enable_shared_from_this<LocationManager> {
 public:
  static constexpr double kAccuracyBest = -1;
  static constexpr double kDistanceFilterNone = -1;

  static std::shared_ptr<LocationManager> make();
  static AuthorizationStatus authorizationStatus();

  // The profile stands for the user's answer: the delegate is told the
  // profile's authorisation on the main run loop.
  void requestAlwaysAuthorization();
  void requestWhenInUseAuthorization();

  void setDelegate(LocationManagerDelegate* delegate);
  LocationManagerDelegate* delegate() const;
  void setDesiredAccuracy(double metres);
  double desiredAccuracy() const;
  void setDistanceFilter(double metres);
  double distanceFilter() const;

  void startUpdatingLocation();
  void stopUpdatingLocation();
  bool isUpdatingLocation() const;

  LocationManager() = default;
  LocationManager(const LocationManager&) = delete;
  LocationManager& operator=(const LocationManager&) = delete;

 private:
  void requestAuthorization();
  void deliverUpdates(unsigned generation);
  // The delegate while the updates started as `generation` still run, else
  // nullptr.
  LocationManagerDelegate* delegateWhileUpdating(unsigned generation) const;

  mutable std::mutex mutex_;
  LocationManagerDelegate* delegate_ = nullptr;
  double desiredAccuracy_ = kAccuracyBest;
  double distanceFilter_ = kDistanceFilterNone;
  bool updating_ = false;
  unsigned generation_ = 0;  // counts starts and stops
};

}  // namespace platform
