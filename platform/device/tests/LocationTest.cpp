/*
 * Tests LocationManager and Geocoder, which answer from the location and geocoding sections of
 * device.json and report back only when the main RunLoop runs its pending work. RecordingDelegate
 * keeps every callback. The fixture drains the run loop in SetUp and TearDown so a callback queued
 * in one test cannot land in the next. TearDown clears the delegate before draining, because the
 * delegate is destroyed with the fixture. The tests cover batched delivery, denied and
 * undetermined authorization, an error followed by fixes, stopping or releasing before delivery,
 * and geocode results, failures and cancellation.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "device/Geocoder.h"
#include "device/LocationManager.h"
#include "foundation/Files.h"
#include "foundation/RunLoop.h"
#include "testsupport/TempDeviceRoot.h"

using platform::Error;
using platform::Location;
using platform::LocationManager;
using platform::Placemark;
using platform::RunLoop;

namespace {

// Records what the manager tells it; optionally stops updates on an error.
class RecordingDelegate : public platform::LocationManagerDelegate {
 public:
  void locationManager(LocationManager&, const std::vector<Location>& locations) override {
    deliveries.push_back(locations);
  }
  // Stopping from inside the error callback lets a test check that fixes queued after the error
  // are then dropped.
  void locationManager(LocationManager& manager, const Error& error) override {
    errors.push_back(error);
    if (stopOnError) manager.stopUpdatingLocation();
  }
  void locationManager(LocationManager&, platform::AuthorizationStatus status) override {
    authorizations.push_back(status);
  }

  std::vector<std::vector<Location>> deliveries;
  std::vector<Error> errors;
  std::vector<platform::AuthorizationStatus> authorizations;
  bool stopOnError = false;
};

class LocationTest : public ::testing::Test {
 protected:
  void SetUp() override { RunLoop::main().runPending(); }
  void TearDown() override {
    manager->setDelegate(nullptr);
    RunLoop::main().runPending();
  }

  void writeProfile(const std::string& json) {
    ASSERT_TRUE(platform::Files::writeAtomically(root.path() + "/device.json", json));
  }
  void start() {
    manager->setDelegate(&delegate);
    manager->startUpdatingLocation();
  }

  testsupport::TempDeviceRoot root;
  // Held by shared_ptr so a test can release it while its delivery is still queued.
  std::shared_ptr<LocationManager> manager = LocationManager::make();
  RecordingDelegate delegate;
};

TEST_F(LocationTest, DeliversAllFixesTogetherOnTheMainRunLoop) {
  writeProfile(R"({"location": {"fixes": [{"latitude": 1, "longitude": 2}, {"latitude": 3, "longitude": 4}]}})");
  start();
  // Nothing is delivered inside startUpdatingLocation itself.
  EXPECT_TRUE(delegate.deliveries.empty());  // not before the run loop turns
  RunLoop::main().runPending();
  ASSERT_EQ(delegate.deliveries.size(), 1u);
  // All fixes arrive in one delivery, not one callback per fix.
  ASSERT_EQ(delegate.deliveries[0].size(), 2u);
  EXPECT_DOUBLE_EQ(delegate.deliveries[0][1].coordinate.latitude, 3);
  EXPECT_DOUBLE_EQ(delegate.deliveries[0][1].coordinate.longitude, 4);
  EXPECT_TRUE(delegate.errors.empty());
}

TEST_F(LocationTest, DeniedAuthorisationFailsWithDenied) {
  writeProfile(R"({"location": {"authorization": "denied", "fixes": [{"latitude": 1, "longitude": 2}]}})");
  manager->setDelegate(&delegate);
  manager->requestAlwaysAuthorization();
  manager->startUpdatingLocation();
  RunLoop::main().runPending();
  // A denied status is reported once through the authorization callback, then as a Denied error,
  // and no fixes follow.
  EXPECT_EQ(delegate.authorizations, std::vector<platform::AuthorizationStatus>{platform::AuthorizationStatus::Denied});
  EXPECT_TRUE(delegate.deliveries.empty());
  ASSERT_EQ(delegate.errors.size(), 1u);
  EXPECT_EQ(delegate.errors[0].domain, platform::kLocationErrorDomain);
  EXPECT_EQ(delegate.errors[0].code, platform::LocationErrorDenied);
}

TEST_F(LocationTest, UndeterminedAuthorisationOrNoProfileDeliversNothing) {
  start();
  RunLoop::main().runPending();
  // An undetermined status, as with no profile, produces no error either.
  EXPECT_TRUE(delegate.deliveries.empty());
  EXPECT_TRUE(delegate.errors.empty());
}

TEST_F(LocationTest, ErrorComesFirstAndUpdatesGoOnUnlessStopped) {
  writeProfile(R"({"location": {"error": "weak signal", "fixes": [{"latitude": 1, "longitude": 2}]}})");
  start();
  RunLoop::main().runPending();
  ASSERT_EQ(delegate.errors.size(), 1u);
  EXPECT_EQ(delegate.errors[0].description, "weak signal");
  // When both are present, the error and the fixes are each delivered once.
  EXPECT_EQ(delegate.deliveries.size(), 1u);

  RecordingDelegate stopping;
  stopping.stopOnError = true;
  manager->setDelegate(&stopping);
  // The same manager is started again with the new delegate.
  manager->startUpdatingLocation();
  RunLoop::main().runPending();
  EXPECT_EQ(stopping.errors.size(), 1u);
  // Stopping in the error callback suppresses the fixes, which shows that the error is delivered
  // before them.
  EXPECT_TRUE(stopping.deliveries.empty());
}

TEST_F(LocationTest, StoppingOrReleasingBeforeDeliveryDropsIt) {
  writeProfile(R"({"location": {"fixes": [{"latitude": 1, "longitude": 2}]}})");
  start();
  // Stopping before the run loop turns drops the delivery already queued.
  manager->stopUpdatingLocation();
  RunLoop::main().runPending();
  EXPECT_TRUE(delegate.deliveries.empty());

  start();
  // Releasing the manager also drops its queued delivery, so the delegate is not called.
  manager.reset();
  RunLoop::main().runPending();
  EXPECT_TRUE(delegate.deliveries.empty());
  // Replaced so that TearDown has a manager to clear.
  manager = LocationManager::make();
}

struct GeocodeResult {
  // Tells "no callback yet" apart from a callback with an empty result.
  bool called = false;
  std::vector<Placemark> placemarks;
  std::optional<Error> error;
};

GeocodeResult geocode(double latitude, double longitude) {
  GeocodeResult result;
  Location location;
  location.coordinate = {latitude, longitude};
  // The caller keeps no reference: the geocoder lives until it completes.
  platform::Geocoder::make()->reverseGeocodeLocation(
      location, [&result](const std::vector<Placemark>& placemarks, const std::optional<Error>& error) {
        result.called = true;
        result.placemarks = placemarks;
        result.error = error;
      });
  // The completion never runs inside reverseGeocodeLocation itself.
  EXPECT_FALSE(result.called);
  // Turns the run loop until the completion has run, with 10 as the limit.
  RunLoop::main().runUntil([&] { return result.called; }, 10);
  return result;
}

TEST_F(LocationTest, GeocoderAnswersFromTheProfileOnTheMainRunLoop) {
  writeProfile(R"({"geocoding": {"places": [{"latitude": 31, "longitude": 121, "province": ["A", "Shanghai"]},
                                            {"latitude": 1, "longitude": 1, "error": "offline"}]}})");
  auto found = geocode(31, 121);
  ASSERT_TRUE(found.called);
  EXPECT_FALSE(found.error);
  // A province array gives one placemark per entry.
  ASSERT_EQ(found.placemarks.size(), 2u);
  EXPECT_EQ(found.placemarks[1].administrativeArea, "Shanghai");

  auto failed = geocode(1, 1);
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->description, "offline");
  EXPECT_TRUE(failed.placemarks.empty());

  auto unknown = geocode(5, 5);
  ASSERT_TRUE(unknown.error);
  // 5,5 is not listed and there is no default, so the answer is the not-found error.
  EXPECT_EQ(unknown.error->code, platform::LocationErrorGeocodeFoundNoResult);
}

TEST_F(LocationTest, CancelledGeocodeCompletesWithCancelled) {
  // The default would answer any location, so cancellation is the only reason for the error
  // checked below.
  writeProfile(R"({"geocoding": {"default": "Anywhere"}})");
  auto geocoder = platform::Geocoder::make();
  std::optional<Error> error;
  geocoder->reverseGeocodeLocation(Location{}, [&](const std::vector<Placemark>&, const std::optional<Error>& e) {
    error = e;
  });
  geocoder->cancelGeocode();
  // After cancelGeocode the completion still runs once, on the run loop, carrying the Canceled
  // code.
  RunLoop::main().runPending();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, platform::LocationErrorGeocodeCanceled);
}

}  // namespace
