// InterfaceCounters: the byte counters of each Wi-Fi ("en") and cellular
// ("pdp_ip") interface at one sample, by name, and the four sums over them.
//
// The traffic of an interval is the sum of each interface's own growth, so
// that one interface's wrap or reset, or an interface that comes or goes,
// does not disturb the others:
//   - a counter that grew counts its growth;
//   - a counter that fell wrapped when the difference modulo 2^32 is below
//     2^31 (the 32-bit counters wrap every 4 GiB), and counts that difference;
//     otherwise it was reset and counts its new value from zero;
//   - an interface seen for the first time, or one that vanished, counts
//     nothing for that interval.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "device/InterfaceList.h"
#include "foundation/Value.h"

class InterfaceCounters {
 public:
  struct Counter {
    uint32_t received = 0;
    uint32_t sent = 0;
  };
  // Bytes received and sent over Wi-Fi and cellular interfaces.
  struct Sums {
    int64_t wifiIn = 0, wifiOut = 0, cellIn = 0, cellOut = 0;
  };

  // The machine's interfaces now, or nullopt when the list cannot be read.
  static std::optional<InterfaceCounters> read();
  static InterfaceCounters fromEntries(const std::vector<platform::InterfaceEntry>& entries);

  void set(const std::string& name, uint32_t received, uint32_t sent);
  const std::map<std::string, Counter>& interfaces() const { return interfaces_; }

  // The counters themselves, summed by kind, each widened without sign.
  Sums totals() const { return totals_; }
  // The traffic since `previous`, by the rules above.
  Sums growthSince(const InterfaceCounters& previous) const;
  static int64_t growth(uint32_t previous, uint32_t current);

  // {"en0": {"in": n, "out": n}, ...}, as kept in preferences.
  platform::Value toValue() const;
  // nullopt when `value` is not of that form.
  static std::optional<InterfaceCounters> fromValue(const platform::Value& value);

  static bool isWifi(const std::string& name);
  static bool isCellular(const std::string& name);

 private:
  std::map<std::string, Counter> interfaces_;
  Sums totals_;
};
