/*
 * Records the byte counters of Wi-Fi and cellular interfaces at one sample, keyed by interface
 * name, and measures the traffic between two samples. fromEntries filters the platform's interface
 * list and feeds each kept interface to set, which keeps totals_ equal to the saturated sum of the
 * stored counters. growthSince pairs interfaces by name with an older sample and adds each pair's
 * growth into Wi-Fi or cellular sums. toValue and fromValue carry the counters and their widths
 * through preferences.
 */
#include "InterfaceCounters.h"

#include <limits>

namespace {

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

// rfind from position 0 matches only at the start, so "en0" matches "en" but "xen0" does not.
bool hasPrefix(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Below this, a fallen 32-bit counter's difference modulo 2^32 is read as a wrap.
constexpr uint32_t kWrapBound = uint32_t{1} << 31;

// Counters above the signed range, such as 2^63, become 2^63-1.
int64_t saturated(uint64_t n) { return n > static_cast<uint64_t>(kInt64Max) ? kInt64Max : static_cast<int64_t>(n); }

// Sums stay at the largest value rather than overflow.
void addTo(int64_t& sum, int64_t n) {
  // On overflow the builtin leaves a wrapped result, so the sum is pinned toward the side n pushed
  // it; a negative n from set can pin it at the minimum.
  if (__builtin_add_overflow(sum, n, &sum)) sum = n > 0 ? kInt64Max : std::numeric_limits<int64_t>::min();
}

// No name starts with both "en" and "pdp_ip", so an interface counts in at most one pair of sums.
void add(InterfaceCounters::Sums& sums, const std::string& name, int64_t in, int64_t out) {
  if (InterfaceCounters::isWifi(name)) {
    addTo(sums.wifiIn, in);
    addTo(sums.wifiOut, out);
  }
  if (InterfaceCounters::isCellular(name)) {
    addTo(sums.cellIn, in);
    addTo(sums.cellOut, out);
  }
}

// A kept counter of the given width, or nullopt when the number cannot be one.
std::optional<uint64_t> keptCounter(const platform::Value& n, int bits) {
  // A boolean is refused by its own test, so true is never read as a byte count.
  if (!n.isNumber() || n.isBool()) return std::nullopt;
  int64_t value = n.intValue();
  // Negative numbers are refused at any width, and a 32-bit counter may not exceed 4294967295.
  if (value < 0 || (bits == 32 && value > int64_t{UINT32_MAX})) return std::nullopt;
  return static_cast<uint64_t>(value);
}

}  // namespace

bool InterfaceCounters::isWifi(const std::string& name) { return hasPrefix(name, "en"); }

bool InterfaceCounters::isCellular(const std::string& name) { return hasPrefix(name, "pdp_ip"); }

std::optional<InterfaceCounters> InterfaceCounters::read() {
  auto entries = platform::InterfaceList::read();
  if (!entries) return std::nullopt;
  return fromEntries(*entries);
}

InterfaceCounters InterfaceCounters::fromEntries(const std::vector<platform::InterfaceEntry>& entries) {
  InterfaceCounters counters;
  for (const auto& e : entries) {
    // Only link-level entries with an address and data carry byte counters.
    if (!e.hasAddress || !e.isLinkLevel || !e.hasData) continue;
    if (!isWifi(e.name) && !isCellular(e.name)) continue;
    // One link-level entry per interface; a second of the same name would
    // be the same counters again.
    if (counters.interfaces_.count(e.name)) continue;
    // Any width other than 64 is stored as 32.
    counters.set(e.name, e.receivedBytes, e.sentBytes, e.counterBits == 64 ? 64 : 32);
  }
  return counters;
}

void InterfaceCounters::set(const std::string& name, uint64_t received, uint64_t sent, int bits) {
  auto old = interfaces_.find(name);
  // The previous reading is subtracted before the new one is added, so setting a name twice leaves
  // totals_ matching interfaces_.
  if (old != interfaces_.end()) add(totals_, name, -saturated(old->second.received), -saturated(old->second.sent));
  interfaces_[name] = Counter{received, sent, bits};
  add(totals_, name, saturated(received), saturated(sent));
}

bool InterfaceCounters::hasWideCounters() const {
  for (const auto& [name, c] : interfaces_) {
    if (c.bits == 64) return true;
  }
  return false;
}

// A 32-bit fall from 4294967000 to 100 gives (100 - 4294967000) mod 2^32 = 396, below 2^31, so 396
// counts as a wrap; a fall from 1000 to 5 gives 4294966301, so it counts as a reset and yields 5.
int64_t InterfaceCounters::growth(uint64_t previous, uint64_t current, int bits) {
  if (current >= previous) return saturated(current - previous);
  if (bits == 64) return saturated(current);
  uint32_t wrapped = static_cast<uint32_t>(current - previous);  // modulo 2^32
  if (wrapped < kWrapBound) return wrapped;
  return saturated(current);
}

InterfaceCounters::Sums InterfaceCounters::growthSince(const InterfaceCounters& previous) const {
  Sums sums;
  for (const auto& [name, now] : interfaces_) {
    auto before = previous.interfaces_.find(name);
    // A new interface, or one read at another width, adds nothing.
    if (before == previous.interfaces_.end() || before->second.bits != now.bits) continue;
    add(sums, name, growth(before->second.received, now.received, now.bits),
        growth(before->second.sent, now.sent, now.bits));
  }
  return sums;
}

platform::Value InterfaceCounters::toValue() const {
  platform::Dictionary all;
  for (const auto& [name, c] : interfaces_) {
    // Counters are saturated to fit a signed value; fromValue refuses negatives, so the stored
    // form always reads back.
    all[name] = platform::Dictionary{{"in", saturated(c.received)}, {"out", saturated(c.sent)}, {"bits", c.bits}};
  }
  return all;
}

std::optional<InterfaceCounters> InterfaceCounters::fromValue(const platform::Value& value) {
  if (!value.isDictionary()) return std::nullopt;
  InterfaceCounters counters;
  for (const auto& [name, c] : value.dictionary()) {
    const platform::Value& width = c["bits"];
    // A missing "bits" means 32.
    int bits = width.isNull() ? 32 : static_cast<int>(width.intValue());
    if (bits != 32 && bits != 64) return std::nullopt;
    auto received = keptCounter(c["in"], bits);
    auto sent = keptCounter(c["out"], bits);
    // One malformed interface rejects the whole value rather than dropping only that interface.
    if (!received || !sent) return std::nullopt;
    // Dictionary keys are unique, so each set here adds to fresh totals without subtracting.
    counters.set(name, *received, *sent, bits);
  }
  return counters;
}
