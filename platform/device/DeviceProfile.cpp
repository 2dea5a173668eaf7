/*
 * Builds DeviceProfile values from device.json in the device root and hands out a cached copy
 * shared by callers. parse reads the JSON object section by section through FieldReader, so a
 * malformed member is logged by its dotted name and skipped while the rest still loads; a text
 * that is not a JSON object gives an empty profile. current() reads the file again only when its
 * path or its stamp of inode, size and modification time changes, and the lookup is done under a
 * mutex. isSchemeInstalled and geocodeAnswerFor then answer from the parsed fields.
 */
#include "DeviceProfile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <mutex>

#include "foundation/DeviceRoot.h"
#include "foundation/Files.h"
#include "foundation/Json.h"
#include "foundation/Log.h"

namespace platform {

namespace {

// Two coordinates whose latitude and longitude each differ by at most this many degrees count as
// the same place in geocodeAnswerFor.
constexpr double kSamePlaceDegrees = 1e-6;

// Reads typed members of the profile. A member of the wrong kind is logged
// with its dotted name and read as absent; null counts as absent too.
class FieldReader {
 public:
  explicit FieldReader(std::string source) : source_(std::move(source)) {}

  void ignore(const std::string& field, const char* expected) const {
    Log::format("%s: ignoring \"%s\": not %s", source_.c_str(), field.c_str(), expected);
  }

  // An absent key and an explicit null both give nullptr, so every typed reader treats them alike
  // and logs nothing for them.
  const Value* member(const Value& object, const std::string& key) const {
    if (!object.has(key) || object[key].isNull()) return nullptr;
    return &object[key];
  }

  // key finds the member in object; field is only the dotted name used in the log.
  std::optional<std::string> text(const Value& object, const std::string& key, const std::string& field) const {
    const Value* v = member(object, key);
    if (v == nullptr) return std::nullopt;
    if (v->isText()) return v->text();
    ignore(field, "a text");
    return std::nullopt;
  }

  std::optional<bool> flag(const Value& object, const std::string& key, const std::string& field) const {
    const Value* v = member(object, key);
    if (v == nullptr) return std::nullopt;
    if (v->isBool()) return v->boolValue();
    ignore(field, "true or false");
    return std::nullopt;
  }

  std::optional<double> number(const Value& object, const std::string& key, const std::string& field) const {
    const Value* v = member(object, key);
    if (v == nullptr) return std::nullopt;
    // Infinite and NaN values are refused along with members that are not numbers.
    if (v->isNumber() && std::isfinite(v->doubleValue())) return v->doubleValue();
    ignore(field, "a number");
    return std::nullopt;
  }

  const Value* dictionary(const Value& object, const std::string& key, const std::string& field) const {
    const Value* v = member(object, key);
    if (v == nullptr) return nullptr;
    if (v->isDictionary()) return v;
    ignore(field, "an object");
    return nullptr;
  }

  const Value* array(const Value& object, const std::string& key, const std::string& field) const {
    const Value* v = member(object, key);
    if (v == nullptr) return nullptr;
    if (v->isArray()) return v;
    ignore(field, "an array");
    return nullptr;
  }

  // A coordinate from "latitude" and "longitude", both within range.
  std::optional<LocationCoordinate2D> coordinate(const Value& entry, const std::string& field) const {
    if (!entry.isDictionary()) {
      ignore(field, "an object");
      return std::nullopt;
    }
    auto latitude = number(entry, "latitude", field + ".latitude");
    auto longitude = number(entry, "longitude", field + ".longitude");
    // A part that is absent is logged only once, for the whole place, while a part of the wrong
    // kind is logged for itself and again for the place; a latitude of 91, for example, fails the
    // range check.
    if (!latitude || !longitude || std::fabs(*latitude) > 90 || std::fabs(*longitude) > 180) {
      ignore(field, "a place with a latitude and a longitude in range");
      return std::nullopt;
    }
    return LocationCoordinate2D{*latitude, *longitude};
  }

 private:
  std::string source_;
};

// Maps the authorization names used in the profile to the enum; any other name gives nullopt,
// which the caller logs.
std::optional<AuthorizationStatus> authorizationNamed(const std::string& name) {
  if (name == "notDetermined") return AuthorizationStatus::NotDetermined;
  if (name == "restricted") return AuthorizationStatus::Restricted;
  if (name == "denied") return AuthorizationStatus::Denied;
  if (name == "authorizedAlways") return AuthorizationStatus::AuthorizedAlways;
  if (name == "authorizedWhenInUse") return AuthorizationStatus::AuthorizedWhenInUse;
  return std::nullopt;
}

std::string normalizedScheme(std::string scheme) {
  for (const char* suffix : {"://", ":"}) {
    std::string s(suffix);
    if (scheme.size() >= s.size() && scheme.compare(scheme.size() - s.size(), s.size(), s) == 0) {
      scheme.resize(scheme.size() - s.size());
      break;
    }
  }
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  return scheme;
}

// systemVersion and cellular keep their earlier values when absent, but the carrier and wifi
// fields are assigned outright and become nullopt when their object lacks them.
void readCarrierAndNetwork(const FieldReader& r, const Value& root, DeviceProfile& p) {
  if (auto version = r.text(root, "systemVersion", "systemVersion")) p.systemVersion = *version;
  if (const Value* carrier = r.dictionary(root, "carrier", "carrier")) {
    p.carrierName = r.text(*carrier, "name", "carrier.name");
    p.mobileCountryCode = r.text(*carrier, "mobileCountryCode", "carrier.mobileCountryCode");
  }
  if (const Value* wifi = r.dictionary(root, "wifi", "wifi")) {
    p.wifiSSID = r.text(*wifi, "ssid", "wifi.ssid");
    p.wifiBSSID = r.text(*wifi, "bssid", "wifi.bssid");
  }
  if (auto cellular = r.flag(root, "cellular", "cellular")) p.cellular = *cellular;
}

void readLocation(const FieldReader& r, const Value& root, DeviceProfile& p) {
  const Value* location = r.dictionary(root, "location", "location");
  if (location == nullptr) return;
  // A location object with no readable authorization means AuthorizedAlways; an unknown name is
  // logged and leaves that default.
  p.locationAuthorization = AuthorizationStatus::AuthorizedAlways;
  if (auto name = r.text(*location, "authorization", "location.authorization")) {
    if (auto status = authorizationNamed(*name)) {
      p.locationAuthorization = *status;
    } else {
      r.ignore("location.authorization", "a known authorisation state");
    }
  }
  if (const Value* fixes = r.array(*location, "fixes", "location.fixes")) {
    for (size_t i = 0; i < fixes->array().size(); ++i) {
      auto coordinate = r.coordinate(fixes->array()[i], "location.fixes[" + std::to_string(i) + "]");
      // Fixes that fail coordinate() are skipped and the valid ones keep their order; the index in
      // the logged name counts from the original array.
      if (coordinate) p.locationFixes.push_back(Location{*coordinate, 5, Date()});
    }
  }
  p.locationError = r.text(*location, "error", "location.error");
}

// One place's placemarks from its "province" (or the default's) value.
std::optional<std::vector<Placemark>> readPlacemarks(const FieldReader& r, const Value& value,
                                                     const std::string& field) {
  auto placemark = [](const Value& v) {
    Placemark p;
    if (v.isText()) p.administrativeArea = v.text();
    return p;
  };
  // A single text or null gives one placemark; null gives a placemark with no administrative area
  // rather than no placemark.
  if (value.isText() || value.isNull()) return std::vector<Placemark>{placemark(value)};
  if (!value.isArray()) {
    r.ignore(field, "a text, null or an array of those");
    return std::nullopt;
  }
  std::vector<Placemark> placemarks;
  for (size_t i = 0; i < value.array().size(); ++i) {
    const Value& v = value.array()[i];
    if (v.isText() || v.isNull()) {
      placemarks.push_back(placemark(v));
    } else {
      // A bad item is logged and dropped while the rest are kept, so the list may end up empty.
      r.ignore(field + "[" + std::to_string(i) + "]", "a text or null");
    }
  }
  return placemarks;
}

void readGeocoding(const FieldReader& r, const Value& root, DeviceProfile& p) {
  const Value* geocoding = r.dictionary(root, "geocoding", "geocoding");
  if (geocoding == nullptr) return;
  if (const Value* places = r.array(*geocoding, "places", "geocoding.places")) {
    for (size_t i = 0; i < places->array().size(); ++i) {
      const Value& entry = places->array()[i];
      std::string field = "geocoding.places[" + std::to_string(i) + "]";
      auto coordinate = r.coordinate(entry, field);
      if (!coordinate) continue;
      // The answer starts with no placemarks and errorCode 0, so a place without "province" keeps
      // the empty list.
      GeocodeAnswer answer{*coordinate, {}, r.text(entry, "error", field + ".error"), 0};
      if (entry.has("province")) {
        auto placemarks = readPlacemarks(r, entry["province"], field + ".province");
        // A province of the wrong kind drops the whole place, unlike a bad item inside a province
        // array.
        if (!placemarks) continue;
        answer.placemarks = *placemarks;
      }
      p.geocodePlaces.push_back(answer);
    }
  }
  // default follows the same rules but has no coordinate; a bad default leaves geocodeDefault
  // unset.
  if (geocoding->has("default")) {
    if (auto placemarks = readPlacemarks(r, (*geocoding)["default"], "geocoding.default")) {
      p.geocodeDefault = GeocodeAnswer{{}, *placemarks, std::nullopt, 0};
    }
  }
  p.geocodeError = r.text(*geocoding, "error", "geocoding.error");
}

void readSchemes(const FieldReader& r, const Value& root, DeviceProfile& p) {
  const Value* schemes = r.array(root, "installedSchemes", "installedSchemes");
  if (schemes == nullptr) return;
  for (size_t i = 0; i < schemes->array().size(); ++i) {
    const Value& v = schemes->array()[i];
    // A text that normalizes to nothing, such as "://", does not count as a scheme name.
    if (v.isText() && !normalizedScheme(v.text()).empty()) {
      p.installedSchemes.push_back(normalizedScheme(v.text()));
    } else {
      r.ignore("installedSchemes[" + std::to_string(i) + "]", "a scheme name");
    }
  }
}

void readAnalytics(const FieldReader& r, const Value& root, DeviceProfile& p) {
  const Value* analytics = r.dictionary(root, "analytics", "analytics");
  if (analytics == nullptr) return;
  if (const Value* params = r.dictionary(*analytics, "onlineParams", "analytics.onlineParams")) {
    // The whole onlineParams object is copied as it is, with no check on its members.
    p.analyticsOnlineParams = params->dictionary();
  }
  p.analyticsAdURL = r.text(*analytics, "adURL", "analytics.adURL");
}

// Identity of the file's current contents: inode, size and modification time.
std::string fileStamp(const std::string& path) {
  struct stat st;
  // "missing" stands for any stat failure; current() uses the same text when there is no device
  // root.
  if (stat(path.c_str(), &st) != 0) return "missing";
  // A change of inode, size or modification time, the time counted to the nanosecond, gives a
  // different stamp and makes current() load the file again.
  return std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) +
         "." + std::to_string(st.st_mtim.tv_nsec);
}

}  // namespace

// Never fails: invalid JSON or a root that is not an object is logged under source and gives a
// default profile; otherwise each section reader fills in what it can.
DeviceProfile DeviceProfile::parse(const std::string& text, const std::string& source) {
  DeviceProfile profile;
  Error error;
  auto root = Json::parse(text, &error);
  if (!root) {
    Log::format("%s: ignored, not JSON: %s", source.c_str(), error.description.c_str());
    return profile;
  }
  if (!root->isDictionary()) {
    Log::format("%s: ignored, not a JSON object", source.c_str());
    return profile;
  }
  FieldReader reader(source);
  readCarrierAndNetwork(reader, *root, profile);
  readLocation(reader, *root, profile);
  readGeocoding(reader, *root, profile);
  readSchemes(reader, *root, profile);
  readAnalytics(reader, *root, profile);
  return profile;
}

std::string DeviceProfile::filePath() { return DeviceRoot::path() + "/device.json"; }

std::shared_ptr<const DeviceProfile> DeviceProfile::current() {
  // The cache lives in function statics guarded by this mutex; filePath is worked out before
  // locking, and the stamp is taken under the lock.
  static std::mutex mutex;
  static std::string cachedPath;
  static std::string cachedStamp;
  static std::shared_ptr<const DeviceProfile> cached;

  std::string path = filePath();
  std::lock_guard<std::mutex> lock(mutex);
  // An empty device root counts as a missing file, without touching the disk.
  std::string stamp = DeviceRoot::path().empty() ? "missing" : fileStamp(path);
  // The cached profile is reused only when the same path still has the same stamp; callers holding
  // an older pointer keep their own copy.
  if (cached && path == cachedPath && stamp == cachedStamp) return cached;

  auto profile = std::make_shared<DeviceProfile>();
  // A missing file, or one that Files::readLocal refuses, still gives an empty profile, cached
  // under its stamp, so it is not read again until the file changes.
  if (stamp != "missing") {
    LocalFile file = Files::readLocal(path);
    if (file.contents) {
      *profile = parse(*file.contents, "device.json");
    } else {
      Log::format("device.json: refused %s: %s; using an empty profile", path.c_str(), file.refusal.c_str());
    }
  }
  cachedPath = path;
  cachedStamp = stamp;
  cached = profile;
  return cached;
}

bool DeviceProfile::isSchemeInstalled(const std::string& scheme) const {
  std::string wanted = normalizedScheme(scheme);
  return !wanted.empty() &&
         std::find(installedSchemes.begin(), installedSchemes.end(), wanted) != installedSchemes.end();
}

// geocodeError overrides everything. Next comes the first listed place within kSamePlaceDegrees,
// then the default. With none of these, the answer carries the no-result code and no placemarks.
// For example, a place listed at (10, 20) answers a query at (10.0000005, 20).
GeocodeAnswer DeviceProfile::geocodeAnswerFor(LocationCoordinate2D coordinate) const {
  GeocodeAnswer answer;
  answer.coordinate = coordinate;
  auto samePlace = [&](const GeocodeAnswer& a) {
    return std::fabs(a.coordinate.latitude - coordinate.latitude) <= kSamePlaceDegrees &&
           std::fabs(a.coordinate.longitude - coordinate.longitude) <= kSamePlaceDegrees;
  };
  auto listed = std::find_if(geocodePlaces.begin(), geocodePlaces.end(), samePlace);
  if (geocodeError) {
    answer.error = geocodeError;
  } else if (listed != geocodePlaces.end()) {
    answer.placemarks = listed->placemarks;
    answer.error = listed->error;
  } else if (geocodeDefault) {
    answer.placemarks = geocodeDefault->placemarks;
  } else {
    answer.error = "no place is known at that coordinate";
    answer.errorCode = LocationErrorGeocodeFoundNoResult;
    return answer;
  }
  // An error, whether global or from a listed place, is reported as a network error and its
  // placemarks are dropped; otherwise each placemark's location is set to the coordinate asked
  // for, not the listed one.
  if (answer.error) answer.errorCode = LocationErrorNetwork;
  for (auto& placemark : answer.placemarks) placemark.location.coordinate = coordinate;
  if (answer.error) answer.placemarks.clear();
  return answer;
}

}  // namespace platform
