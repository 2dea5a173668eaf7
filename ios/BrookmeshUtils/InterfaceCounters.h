// InterfaceCounters: the byte counters of each Wi-Fi ("en") and cellular
// ("pdp_ip") interface at one sample, by name, and the four sums over them.
//
// The traffic of an interval is the sum of each interface's own growth, so
// that one interface's wrap or reset, or an interface that comes or goes,
// does not disturb the others:
//   - a counter that grew counts its growth;
//   - a 32-bit counter that fell wrapped when the difference modulo 2^32 is
//     below 2^31 (such counters wrap every 4 GiB), and counts that
//     difference; otherwise it was reset and counts its new value from zero;
//   - a 64-bit counter that fell was reset (it does not wrap in practice)
//     and counts its new value from zero;
//   - an interface seen for the first time, or one that vanished, counts
//     nothing for that interval; nor does one whose counters were read at
//     another width than before (a previous sample kept by a release that
//     read the 32-bit counters), since the two readings do not compare.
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
    uint64_t received = 0;
    uint64_t sent = 0;
    int bits = 32;
  };
  // Bytes received and sent over Wi-Fi and cellular interfaces.
  struct Sums {
    int64_t wifiIn = 0, wifiOut = 0, cellIn = 0, cellOut = 0;
  };

  // The machine's interfaces now, or nullopt when the list cannot be read.
  static std::optional<InterfaceCounters> read();
  static InterfaceCounters fromEntries(const std::vector<platform::InterfaceEntry>& entries);

  void set(const std::string& name, uint64_t received, uint64_t sent, int bits = 32);
  const std::map<std::string, Counter>& interfaces() const { return interfaces_; }

  // The counters themselves, summed by kind, each widened without sign
  // (a sum beyond the 64-bit signed range stays at its largest value).
  Sums totals() const { return totals_; }
  // True when any interface's counters are 64-bit.
  bool hasWideCounters() const;
  // The traffic since `previous`, by the rules above.
  Sums growthSince(const InterfaceCounters& previous) const;
  static int64_t growth(uint64_t previous, uint64_t current, int bits = 32);

  // {"en0": {"in": n, "out": n, "bits": 64}, ...}, as kept in preferences.
  // A counter without "bits" was kept by a release that read 32 bits.
  platform::Value toValue() const;
  // nullopt when `value` is not of that form.
  static std::optional<InterfaceCounters> fromValue(const platform::Value& value);

  static bool isWifi(const std::string& name);
  static bool isCellular(const std::string& name);

 private:
  std::map<std::string, Counter> interfaces_;
  Sums totals_;
};
