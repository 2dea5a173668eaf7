/*
 * Tests how UIDeviceReachability reads traffic counters, the carrier's country and the Wi-Fi name
 * and access point address. Each case writes a device.json profile into the fixture's root folder
 * and, for counters, sets the fixture's interfaces_ list, then asks currentDevice or the static
 * methods, so the profile and list of one case decide its answer. The last test clears the list's
 * source and reads the machine's own interfaces.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "UIDeviceReachability.h"
#include "UtilsFixture.h"
#include "foundation/Files.h"

using platform::InterfaceEntry;

namespace {

class NetworkStatusTest : public UtilsTest {
 protected:
  void writeProfile(const std::string& json) {
    // ASSERT_TRUE inside this helper returns only from the helper, so a failed write still lets
    // the calling test go on and report its own expectations.
    ASSERT_TRUE(platform::Files::writeAtomically(root_->path() + "/device.json", json));
  }

  // An address entry of the interface, as getifaddrs lists beside the
  // link-level one.
  static InterfaceEntry ipv4(const std::string& name, const std::string& address) {
    // Only the name, hasAddress and the address are set; every other field keeps InterfaceEntry's
    // defaults.
    InterfaceEntry e;
    e.name = name;
    e.hasAddress = true;
    e.ipv4Address = address;
    return e;
  }
};

TEST_F(NetworkStatusTest, ByteCountsFollowTheRoute) {
  // A loopback en0 with large counters must add nothing, as the fourth case's expected 0 shows.
  InterfaceEntry loopbackEn0 = link("en0", 7000000, 7000000);
  loopbackEn0.isLoopback = true;
  InterfaceEntry noStats = link("en0", 0, 0);
  noStats.hasData = false;
  // The counters are set while hasData is false, so a reader that skips the hasData check would
  // give 5 instead of the expected 0.
  noStats.receivedBytes = noStats.sentBytes = 5;  // not to be read without the record
  InterfaceEntry noAddress = link("en0", 9, 9);
  noAddress.hasAddress = noAddress.isLinkLevel = false;
  // Not link-level yet carrying counters of 1: the third case expects exactly 10 and 20, so this
  // entry's bytes are not added.
  InterfaceEntry addressWithCounters = ipv4("en0", "10.0.0.2");
  addressWithCounters.hasData = true;
  addressWithCounters.receivedBytes = addressWithCounters.sentBytes = 1;

  struct Case {
    const char* name;
    bool cellular;
    std::vector<InterfaceEntry> entries;
    uint64_t in, out;
  };
  // Two en0 entries of 4000000000 received sum to 8000000000, past 2^32 = 4294967296, so the total
  // must be kept in 64 bits.
  const Case cases[] = {
      {"Wi-Fi route counts en0 only", false,
       {link("lo", 50, 50), link("en0", 1000, 100), link("pdp_ip0", 2000, 200), link("en1", 3000, 300)}, 1000, 100},
      {"cellular route counts pdp_ip0 only", true,
       {link("en0", 1000, 100), link("pdp_ip0", 2000, 200), link("pdp_ip1", 4000, 400)}, 2000, 200},
      {"entries that are not link-level add nothing", false, {addressWithCounters, noAddress, link("en0", 10, 20)}, 10, 20},
      {"a loopback or statistics-less entry adds nothing", false, {loopbackEn0, noStats}, 0, 0},
      {"two link-level entries add up past 32 bits", false,
       {link("en0", 4000000000u, 3000000000u), link("en0", 4000000000u, 3000000000u)}, 8000000000ull, 6000000000ull},
      {"no interfaces", false, {}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The profile's cellular flag chooses the route, and with it which interface name is counted.
    writeProfile(c.cellular ? R"({"cellular": true})" : R"({"cellular": false})");
    interfaces_ = c.entries;
    auto& device = UIDeviceReachability::currentDevice();
    // On the cellular route these Wifi-named getters return the pdp_ip0 counts, 2000 and 200,
    // while pdp_ip1 is left out.
    EXPECT_EQ(device.getWifiBytesIn(), c.in);
    EXPECT_EQ(device.getWifiBytesOut(), c.out);
  }
}

TEST_F(NetworkStatusTest, ByteCountsAreZeroWhenTheListCannotBeRead) {
  // A null list means it could not be read, and both counts fall back to 0.
  interfaces_ = std::nullopt;
  EXPECT_EQ(UIDeviceReachability::currentDevice().getWifiBytesIn(), 0u);
  EXPECT_EQ(UIDeviceReachability::currentDevice().getWifiBytesOut(), 0u);
}

TEST_F(NetworkStatusTest, CountryTestsCompareTheCarriersCodeExactly) {
  struct Case {
    const char* profile;
    bool usa, china, hongkong, taiwan;
  };
  // Codes match exactly: 310 and 311 both mean the USA, while 4600 and " 460" match nothing, so
  // there is no prefix match or trimming; no carrier, or no code, gives false everywhere.
  const Case cases[] = {
      {R"({})", false, false, false, false},  // no SIM
      {R"({"carrier": {"name": "Carrier without code"}})", false, false, false, false},
      {R"({"carrier": {"mobileCountryCode": "310"}})", true, false, false, false},
      {R"({"carrier": {"name": "T", "mobileCountryCode": "311"}})", true, false, false, false},
      {R"({"carrier": {"mobileCountryCode": "460"}})", false, true, false, false},
      {R"({"carrier": {"mobileCountryCode": "454"}})", false, false, true, false},
      {R"({"carrier": {"mobileCountryCode": "466"}})", false, false, false, true},
      {R"({"carrier": {"mobileCountryCode": "4600"}})", false, false, false, false},
      {R"({"carrier": {"mobileCountryCode": " 460"}})", false, false, false, false},
      {R"({"carrier": {"mobileCountryCode": "234"}})", false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    writeProfile(c.profile);
    EXPECT_EQ(UIDeviceReachability::isInUSA(), c.usa);
    EXPECT_EQ(UIDeviceReachability::isInChina(), c.china);
    EXPECT_EQ(UIDeviceReachability::isInHongkong(), c.hongkong);
    EXPECT_EQ(UIDeviceReachability::isInTaiwan(), c.taiwan);
  }
}

TEST_F(NetworkStatusTest, WifiNameAndAccessPointAddress) {
  using Text = std::optional<std::string>;
  struct Case {
    const char* profile;
    Text ssid, mac;
  };
  // Colons are dropped with letter case and single-digit groups kept as they are ("0:1b:2" becomes
  // "01b2"); SSID and BSSID are read independently. The address is given with no systemVersion,
  // with 4.1 or 10.3.2, but not with 4.0 or "unknown"; 10.3.2 passing shows versions compare by
  // number, since as text "10" sorts before "4".
  const Case cases[] = {
      {R"({})", std::nullopt, std::nullopt},  // not on Wi-Fi
      {R"({"wifi": {"ssid": "Home", "bssid": "a0:B1:c2:d3:e4:f5"}})", "Home", "a0B1c2d3e4f5"},
      {R"({"wifi": {"ssid": "Cafe", "bssid": "0:1b:2:3c:4:5"}})", "Cafe", "01b23c45"},
      {R"({"wifi": {"ssid": "Hidden AP"}})", "Hidden AP", std::nullopt},
      {R"({"wifi": {"bssid": "a0:b1:c2:d3:e4:f5"}})", std::nullopt, "a0b1c2d3e4f5"},
      {R"({"systemVersion": "4.0", "wifi": {"ssid": "Old", "bssid": "a0:b1"}})", "Old", std::nullopt},
      {R"({"systemVersion": "4.1", "wifi": {"ssid": "New", "bssid": "a0:b1"}})", "New", "a0b1"},
      {R"({"systemVersion": "10.3.2", "wifi": {"ssid": "New", "bssid": "a0:b1"}})", "New", "a0b1"},
      {R"({"systemVersion": "unknown", "wifi": {"ssid": "New", "bssid": "a0:b1"}})", "New", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    writeProfile(c.profile);
    EXPECT_EQ(UIDeviceReachability::fetchSSID(), c.ssid);
    EXPECT_EQ(UIDeviceReachability::getWifiMacAddress(), c.mac);
  }
}

// The real list marks the loopback interface, which the byte counts skip.
TEST_F(NetworkStatusTest, RealListMarksTheLoopbackInterface) {
  // A null source makes the read use the machine's interfaces rather than the fixture's list.
  platform::InterfaceList::setSource(nullptr);
  auto entries = platform::InterfaceList::read();
  ASSERT_TRUE(entries);
  auto lo = std::find_if(entries->begin(), entries->end(),
                         [](const InterfaceEntry& e) { return e.name == "lo" && e.isLinkLevel; });
  // Machines differ in what they list, so the test is skipped rather than failed when no
  // link-level lo is present.
  if (lo == entries->end()) GTEST_SKIP() << "this machine lists no link-level lo";
  EXPECT_TRUE(lo->isLoopback);
  EXPECT_TRUE(std::any_of(entries->begin(), entries->end(),
                          [](const InterfaceEntry& e) { return e.name == "lo" && e.ipv4Address == "127.0.0.1"; }));
}

}  // namespace
