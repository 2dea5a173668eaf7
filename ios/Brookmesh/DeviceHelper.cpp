/*
 * Implements the location module. prepareLocation swaps in a new location manager under the mutex
 * and starts updates with this object as its delegate. The first delivery stops the updates and
 * hands its last coordinate to reverse geocoding. The static geocode completion stores the
 * province in the shared instance and posts it. The mutex guards only the manager pointer and
 * province_, and getLocation reads the province through the same lock.
 */
#include "DeviceHelper.h"

#include "device/Geocoder.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "script/ModuleRegistry.h"

BROOKMESH_EXPORT_MODULE(DeviceHelper)

DeviceHelper::DeviceHelper() {
  // Registers the selector text under which the script layer calls getLocation.
  exportMethod("getLocation:(RCTResponseSenderBlock)callback", &DeviceHelper::getLocation);
}

DeviceHelper::~DeviceHelper() {
  // The manager may outlive this object in a pending delivery; it must not
  // call back into it.
  if (locationManager_) locationManager_->setDelegate(nullptr);
}

std::shared_ptr<DeviceHelper> DeviceHelper::shareInstance() {
  // A function-local static is created once, on the first call, even when threads race, and lives
  // for the rest of the process.
  static const std::shared_ptr<DeviceHelper> instance = std::make_shared<DeviceHelper>();
  return instance;
}

void DeviceHelper::prepareLocation() {
  auto manager = platform::LocationManager::make();
  std::shared_ptr<platform::LocationManager> previous;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the pointer swap is under the lock. The old manager is detached after the lock is
    // released, so no call into a manager runs while mutex_ is held.
    previous = std::exchange(locationManager_, manager);
  }
  if (previous) previous->setDelegate(nullptr);
  manager->requestAlwaysAuthorization();
  manager->setDesiredAccuracy(platform::LocationManager::kAccuracyBest);
  manager->setDistanceFilter(kDistanceFilterMetres);
  // The delegate is set before startUpdatingLocation, so the first delivery already reaches this
  // object.
  manager->setDelegate(this);
  manager->startUpdatingLocation();
}

std::shared_ptr<platform::LocationManager> DeviceHelper::locationManager() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return locationManager_;
}

void DeviceHelper::locationManager(platform::LocationManager& manager,
                                   const std::vector<platform::Location>& didUpdateLocations) {
  // Stopping on the first delivery makes each prepareLocation a single fix. An empty delivery
  // still stops the updates.
  manager.stopUpdatingLocation();
  if (didUpdateLocations.empty()) return;
  getAddressWithCoordinate(didUpdateLocations.back().coordinate);
}

void DeviceHelper::locationManager(platform::LocationManager&, const platform::Error& didFailWithError) {
  platform::Log::format("Error Domain=%s Code=%d \"%s\"", didFailWithError.domain.c_str(), didFailWithError.code,
                        didFailWithError.description.c_str());
}

void DeviceHelper::getAddressWithCoordinate(platform::LocationCoordinate2D coordinate) {
  // A latitude or longitude of exactly 0.0 returns without geocoding. For example, (0.0, 31.2) is
  // dropped.
  if (coordinate.latitude == 0.0 || coordinate.longitude == 0.0) return;
  platform::Location location;
  location.coordinate = coordinate;
  // The completion is a static function, so its result goes to the shared instance and not to
  // whichever instance asked.
  platform::Geocoder::make()->reverseGeocodeLocation(location, &DeviceHelper::handleReverseGeocodeResult);
}

void DeviceHelper::handleReverseGeocodeResult(const std::vector<platform::Placemark>& placemarks,
                                              const std::optional<platform::Error>& error) {
  if (error || placemarks.empty()) return;
  std::optional<std::string> area = placemarks.back().administrativeArea;
  // The area is stored even when it is missing. A later placemark without an area therefore clears
  // an earlier province, and getLocation answers "" again.
  shareInstance()->setProvince(area);
  // A placemark without an administrative area leaves no province to
  // announce.
  if (!area) return;
  platform::NotificationCenter::defaultCenter().post(kLocationNotification,
                                                     platform::Dictionary{{"province", *area}});
}

void DeviceHelper::getLocation(platform::Callback callback) {
  // Reads the shared instance and not this one, because the runtime's module instance never runs
  // the location work.
  callback({shareInstance()->province().value_or("")});
}

std::optional<std::string> DeviceHelper::province() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return province_;
}

void DeviceHelper::setProvince(std::optional<std::string> province) {
  std::lock_guard<std::mutex> lock(mutex_);
  province_ = std::move(province);
}
