#include "InterfaceCounters.h"

namespace {

bool hasPrefix(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Below this, a fallen counter's difference modulo 2^32 is read as a wrap.
constexpr uint32_t kWrapBound = uint32_t{1} << 31;

void add(InterfaceCounters::Sums& sums, const std::string& name, int64_t in, int64_t out) {
  if (InterfaceCounters::isWifi(name)) {
    sums.wifiIn += in;
    sums.wifiOut += out;
  }
  if (InterfaceCounters::isCellular(name)) {
    sums.cellIn += in;
    sums.cellOut += out;
  }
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
    if (!e.hasAddress || !e.isLinkLevel || !e.hasData) continue;
    if (!isWifi(e.name) && !isCellular(e.name)) continue;
    add(counters.totals_, e.name, e.receivedBytes, e.sentBytes);
    // One link-level entry per interface; a second of the same name would
    // be the same counters again.
    counters.interfaces_.emplace(e.name, Counter{e.receivedBytes, e.sentBytes});
  }
  return counters;
}

void InterfaceCounters::set(const std::string& name, uint32_t received, uint32_t sent) {
  auto old = interfaces_.find(name);
  if (old != interfaces_.end()) add(totals_, name, -int64_t{old->second.received}, -int64_t{old->second.sent});
  interfaces_[name] = Counter{received, sent};
  add(totals_, name, received, sent);
}

int64_t InterfaceCounters::growth(uint32_t previous, uint32_t current) {
  if (current >= previous) return int64_t{current} - previous;
  uint32_t wrapped = current - previous;  // modulo 2^32
  if (wrapped < kWrapBound) return wrapped;
  return current;
}

InterfaceCounters::Sums InterfaceCounters::growthSince(const InterfaceCounters& previous) const {
  Sums sums;
  for (const auto& [name, now] : interfaces_) {
    auto before = previous.interfaces_.find(name);
    if (before == previous.interfaces_.end()) continue;
    add(sums, name, growth(before->second.received, now.received), growth(before->second.sent, now.sent));
  }
  return sums;
}

platform::Value InterfaceCounters::toValue() const {
  platform::Dictionary all;
  for (const auto& [name, c] : interfaces_) {
    all[name] = platform::Dictionary{{"in", int64_t{c.received}}, {"out", int64_t{c.sent}}};
  }
  return all;
}

std::optional<InterfaceCounters> InterfaceCounters::fromValue(const platform::Value& value) {
  if (!value.isDictionary()) return std::nullopt;
  InterfaceCounters counters;
  for (const auto& [name, c] : value.dictionary()) {
    const platform::Value& in = c["in"];
    const platform::Value& out = c["out"];
    if (!in.isNumber() || !out.isNumber()) return std::nullopt;
    int64_t received = in.intValue(), sent = out.intValue();
    if (received < 0 || received > UINT32_MAX || sent < 0 || sent > UINT32_MAX) return std::nullopt;
    counters.set(name, static_cast<uint32_t>(received), static_cast<uint32_t>(sent));
  }
  return counters;
}
