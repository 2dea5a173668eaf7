/*
 * Serves the script layer's device queries and runs the app's location lookup. prepareLocation
 * installs a fresh location manager with this object as delegate. The first delivery stops updates
 * and reverse-geocodes the last fix, and the static geocode completion stores the administrative
 * area on the shared instance and posts it. getLocation then reads that stored province, even when
 * called on a runtime-made instance. Province and manager are guarded by the instance mutex, and
 * the device identifier is guarded by a file-level mutex around its keychain read-or-create.
 */
#include "DeviceHelper.h"

#include <cctype>

#include "KeyChainStore.h"
#include "crypto/Uuid.h"
#include "device/CarrierInfo.h"
#include "device/Geocoder.h"
#include "device/InterfaceList.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "script/ModuleRegistry.h"
#include "uikit/UIApplication.h"

BROOKMESH_EXPORT_MODULE(DeviceHelper)

namespace {

// Whether `text` makes a URL: not empty, only the characters a URL may hold,
// every "%" starting an escape of two hexadecimal digits, at most one "#".
bool makesURL(const std::string& text) {
  // Unreserved and reserved URL characters plus "%"; letters and digits are accepted separately
  // through isalnum.
  static const std::string allowed = "-._~:/?#[]@!$&'()*+,;=%";
  int fragments = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = text[i];
    if (!std::isalnum(c) && allowed.find(static_cast<char>(c)) == std::string::npos) return false;
    if (c == '#' && ++fragments > 1) return false;
    // The escape needs two characters after "%": in "a%41" (size 4), i is 1 and i+2 is 3 < 4, so
    // it passes; "a%4" fails, since 3 >= 3.
    if (c == '%' && (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
                     !std::isxdigit(static_cast<unsigned char>(text[i + 2])))) {
      return false;
    }
  }
  // Checked last, since the loop never runs for an empty text and would otherwise accept it.
  return !text.empty();
}

// Two bridges (a reload) may ask for the identifier at once; one makes it.
std::mutex deviceIDMutex;

}  // namespace

DeviceHelper::DeviceHelper() {
  exportMethod("getIpAddress:(Callback)callback", &DeviceHelper::getIpAddress);
  exportMethod("getDeviceID:(Callback)callback", &DeviceHelper::getDeviceID);
  exportMethod("getCarrierName:(Callback)callback", &DeviceHelper::getCarrierName);
  exportMethod("getEncryptString:(Callback)callback", &DeviceHelper::getEncryptString);
  exportMethod("openUrl:(NSString *)url", &DeviceHelper::openUrl);
  exportMethod("getLocation:(Callback)callback", &DeviceHelper::getLocation);
}

DeviceHelper::~DeviceHelper() {
  // The manager may outlive this object in a pending delivery; it must not
  // call back into it.
  if (locationManager_) locationManager_->setDelegate(nullptr);
}

std::shared_ptr<DeviceHelper> DeviceHelper::shareInstance() {
  static const std::shared_ptr<DeviceHelper> instance = std::make_shared<DeviceHelper>();
  return instance;
}

void DeviceHelper::prepareLocation() {
  auto manager = platform::LocationManager::make();
  std::shared_ptr<platform::LocationManager> previous;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapped under the lock so locationManager() never sees a half-set pointer; the old manager
    // is detached outside the lock.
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
  // Stopped before the empty check, so even an empty delivery ends the updates and each
  // prepareLocation yields at most one geocode.
  manager.stopUpdatingLocation();
  if (didUpdateLocations.empty()) return;
  getAddressWithCoordinate(didUpdateLocations.back().coordinate);
}

void DeviceHelper::locationManager(platform::LocationManager&, const platform::Error& didFailWithError) {
  platform::Log::write(didFailWithError.fullDescription());
}

void DeviceHelper::getAddressWithCoordinate(platform::LocationCoordinate2D coordinate) {
  // Either coordinate being exactly 0.0 is treated as no fix; (0.0, 12.5) is skipped as well as
  // (0.0, 0.0).
  if (coordinate.latitude == 0.0 || coordinate.longitude == 0.0) return;
  platform::Location location;
  location.coordinate = coordinate;
  // The completion is a static function, so it works through shareInstance() and does not need
  // this object to outlive the geocode.
  platform::Geocoder::make()->reverseGeocodeLocation(location, &DeviceHelper::handleReverseGeocodeResult);
}

void DeviceHelper::handleReverseGeocodeResult(const std::vector<platform::Placemark>& placemarks,
                                              const std::optional<platform::Error>& error) {
  if (error || placemarks.empty()) return;
  std::optional<std::string> area = placemarks.back().administrativeArea;
  // Stored even when empty, so a placemark without an area clears any earlier province.
  shareInstance()->setProvince(area);
  // A placemark without an administrative area leaves no province to
  // announce.
  if (!area) return;
  platform::NotificationCenter::defaultCenter().post(kLocationNotification,
                                                     platform::Dictionary{{"province", *area}});
}

void DeviceHelper::getLocation(platform::Callback callback) {
  // Reads the shared instance, since the runtime's module instance never runs a location fix of
  // its own.
  callback({shareInstance()->province().value_or("")});
}

std::string DeviceHelper::getIPAddress() {
  std::string address = kNoAddress;
  auto entries = platform::InterfaceList::read();
  if (!entries) return address;
  // A later address of the interface replaces an earlier one.
  for (const auto& entry : *entries) {
    if (!entry.hasAddress) continue;
    if (entry.ipv4Address && entry.name == kWifiInterface) address = *entry.ipv4Address;
  }
  return address;
}

std::string DeviceHelper::getUUID() {
  std::lock_guard<std::mutex> lock(deviceIDMutex);
  auto stored = KeyChainStore::load(kDeviceIDKey);
  // A stored value that is not text, or is an empty text, is replaced by a new UUID.
  if (stored && stored->isText() && !stored->text().empty()) return stored->text();
  std::string identifier = platform::Uuid::make();
  // A failed save is only logged inside save, so the next call makes yet another identifier.
  KeyChainStore::save(kDeviceIDKey, identifier);
  return identifier;
}

void DeviceHelper::getIpAddress(platform::Callback callback) { callback({getIPAddress()}); }

void DeviceHelper::getDeviceID(platform::Callback callback) { callback({getUUID()}); }

void DeviceHelper::getCarrierName(platform::Callback callback) {
  auto carrier = platform::CarrierInfo::subscriberCellularProvider();
  callback({carrier && carrier->carrierName ? *carrier->carrierName : std::string()});
}

void DeviceHelper::getEncryptString(platform::Callback) {}

void DeviceHelper::openUrl(std::optional<std::string> url) {
  if (!url || !makesURL(*url)) return;
  // The URL is copied into the block; the caller returns before it is opened.
  platform::RunLoop::main().perform(
      [url = *url] { platform::UIApplication::sharedApplication().openURL(url); });
}

std::optional<std::string> DeviceHelper::province() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return province_;
}

void DeviceHelper::setProvince(std::optional<std::string> province) {
  std::lock_guard<std::mutex> lock(mutex_);
  province_ = std::move(province);
}
