/*
 * Reverse geocoding answered from the device profile on the main run loop; each request snapshots
 * a cancel counter that cancelGeocode bumps, so a cancel before the task runs yields a cancelled
 * error.
 */
#include "Geocoder.h"

#include "DeviceProfile.h"
#include "foundation/RunLoop.h"

namespace platform {

std::shared_ptr<Geocoder> Geocoder::make() { return std::make_shared<Geocoder>(); }

void Geocoder::reverseGeocodeLocation(const Location& location, Completion completionHandler) {
  auto self = shared_from_this();
  unsigned cancelCount = cancelCount_;
  // Any cancelGeocode between this call and the task's run makes the counts differ; capturing self
  // keeps the geocoder alive until then.
  RunLoop::main().perform([self, location, completion = std::move(completionHandler), cancelCount] {
    self->complete(location, completion, self->cancelCount_ != cancelCount);
  });
}

void Geocoder::cancelGeocode() { ++cancelCount_; }

void Geocoder::complete(const Location& location, const Completion& completion, bool cancelled) {
  if (!completion) return;
  if (cancelled) {
    completion({}, Error{kLocationErrorDomain, LocationErrorGeocodeCanceled, "The geocode was cancelled.", {}});
    return;
  }
  GeocodeAnswer answer = DeviceProfile::current()->geocodeAnswerFor(location.coordinate);
  if (answer.error) {
    completion({}, Error{kLocationErrorDomain, answer.errorCode, *answer.error, {}});
  } else {
    completion(answer.placemarks, std::nullopt);
  }
}

}  // namespace platform
