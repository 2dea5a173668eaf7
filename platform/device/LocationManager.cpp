/*
 * A location manager whose answers come from the device profile. Authorisation requests and
 * updates are posted to the main run loop and reported to the delegate there. A mutex guards the
 * delegate, the settings and the updating state. A generation counter, bumped by every start and
 * stop, lets a posted delivery tell whether its start is still the current one.
 */
#include "LocationManager.h"

#include "DeviceProfile.h"
#include "foundation/RunLoop.h"

namespace platform {

namespace {

Error deniedError() {
  return Error{kLocationErrorDomain, LocationErrorDenied,
               "The operation couldn't be completed. (kCLErrorDomain error 1.)", {}};
}

Error locationUnknownError(const std::string& description) {
  return Error{kLocationErrorDomain, LocationErrorLocationUnknown, description, {}};
}

}  // namespace

std::shared_ptr<LocationManager> LocationManager::make() { return std::make_shared<LocationManager>(); }

AuthorizationStatus LocationManager::authorizationStatus() {
  return DeviceProfile::current()->locationAuthorization;
}

void LocationManager::requestAlwaysAuthorization() { requestAuthorization(); }

void LocationManager::requestWhenInUseAuthorization() { requestAuthorization(); }

void LocationManager::requestAuthorization() {
  // A weak pointer lets a manager released before the task runs skip the callback instead of being
  // kept alive.
  std::weak_ptr<LocationManager> weak = weak_from_this();
  RunLoop::main().perform([weak] {
    auto self = weak.lock();
    if (!self) return;
    if (LocationManagerDelegate* d = self->delegate()) d->locationManager(*self, authorizationStatus());
  });
}

void LocationManager::setDelegate(LocationManagerDelegate* delegate) {
  std::lock_guard<std::mutex> lock(mutex_);
  delegate_ = delegate;
}

LocationManagerDelegate* LocationManager::delegate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return delegate_;
}

void LocationManager::setDesiredAccuracy(double metres) {
  std::lock_guard<std::mutex> lock(mutex_);
  desiredAccuracy_ = metres;
}

double LocationManager::desiredAccuracy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return desiredAccuracy_;
}

void LocationManager::setDistanceFilter(double metres) {
  std::lock_guard<std::mutex> lock(mutex_);
  distanceFilter_ = metres;
}

double LocationManager::distanceFilter() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return distanceFilter_;
}

void LocationManager::startUpdatingLocation() {
  unsigned generation;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    updating_ = true;
    // The new generation makes any delivery still queued from an earlier start a no-op.
    generation = ++generation_;
  }
  std::weak_ptr<LocationManager> weak = weak_from_this();
  RunLoop::main().perform([weak, generation] {
    if (auto self = weak.lock()) self->deliverUpdates(generation);
  });
}

void LocationManager::stopUpdatingLocation() {
  std::lock_guard<std::mutex> lock(mutex_);
  updating_ = false;
  // Bumping the generation drops a queued delivery even if updates are started again before it
  // runs.
  ++generation_;
}

bool LocationManager::isUpdatingLocation() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return updating_;
}

LocationManagerDelegate* LocationManager::delegateWhileUpdating(unsigned generation) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Both must hold, because a stop followed by a restart leaves updating_ true but with a new
  // generation.
  return updating_ && generation_ == generation ? delegate_ : nullptr;
}

// Runs on the main run loop. The delegate may stop updates from inside a
// callback, so the state is looked at again before each call.
void LocationManager::deliverUpdates(unsigned generation) {
  auto profile = DeviceProfile::current();
  auto status = profile->locationAuthorization;
  // Checked before the delegate, so a not-determined profile delivers nothing at all, not even an
  // error.
  if (status == AuthorizationStatus::NotDetermined) return;
  LocationManagerDelegate* d = delegateWhileUpdating(generation);
  if (d == nullptr) return;
  if (status == AuthorizationStatus::Denied || status == AuthorizationStatus::Restricted) {
    d->locationManager(*this, deniedError());
    return;
  }
  if (profile->locationError) {
    d->locationManager(*this, locationUnknownError(*profile->locationError));
    // Rechecked because the error callback may have stopped updates or cleared the delegate.
    d = delegateWhileUpdating(generation);
    if (d == nullptr) return;
  }
  if (profile->locationFixes.empty()) return;
  std::vector<Location> fixes = profile->locationFixes;
  // A copy is stamped with the delivery time, leaving the shared profile's fixes untouched.
  for (auto& fix : fixes) fix.timestamp = Date::now();
  d->locationManager(*this, fixes);
}

}  // namespace platform
