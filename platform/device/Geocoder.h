// Geocoder: reverse geocoding from the device profile's answers. The
// completion runs once, on the main run loop; the geocoder keeps itself alive
// until then, so a caller need not hold it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Location.h"
#include "foundation/Error.h"

namespace platform {

class Geocoder : public std::enable_shared_from_this<Geocoder> {
 public:
  // Placemarks (possibly none) and no error, or no placemarks and an error.
  using Completion = std::function<void(const std::vector<Placemark>& placemarks, const std::optional<Error>& error)>;

  static std::shared_ptr<Geocoder> make();

  void reverseGeocodeLocation(const Location& location, Completion completionHandler);
  // A pending geocode completes with a "cancelled" error instead.
  void cancelGeocode();

  Geocoder() = default;
  Geocoder(const Geocoder&) = delete;
  Geocoder& operator=(const Geocoder&) = delete;

 private:
  void complete(const Location& location, const Completion& completion, bool cancelled);

  std::atomic<unsigned> cancelCount_{0};
};

}  // namespace platform
