/*
 * Reports a cellular route exactly when the device profile's cellular flag is set.
 */
#include "Reachability.h"

#include "DeviceProfile.h"

namespace platform {

bool Reachability::isReachableViaWWAN() { return DeviceProfile::current()->cellular; }

}  // namespace platform
