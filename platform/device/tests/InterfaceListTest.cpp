#include "device/InterfaceList.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

namespace {

// The kernel's own 64-bit count, or nullopt where sysfs does not show it.
std::optional<uint64_t> sysfsCounter(const std::string& name, const char* which) {
  std::ifstream in("/sys/class/net/" + name + "/statistics/" + which);
  uint64_t n = 0;
  if (!(in >> n)) return std::nullopt;
  return n;
}

}  // namespace

// The real list carries the kernel's 64-bit counters on its link-level
// entries, the same numbers the kernel shows elsewhere.
TEST(InterfaceListTest, LinkLevelEntriesCarryTheKernels64BitCounters) {
  auto before = sysfsCounter("lo", "rx_bytes");
  if (!before) GTEST_SKIP() << "/sys/class/net/lo is not readable here";
  auto entries = platform::InterfaceList::read();
  ASSERT_TRUE(entries);
  auto after = sysfsCounter("lo", "rx_bytes");
  ASSERT_TRUE(after);
  const platform::InterfaceEntry* loopback = nullptr;
  for (const auto& e : *entries) {
    if (e.name == "lo" && e.isLinkLevel && e.hasData) loopback = &e;
  }
  ASSERT_NE(loopback, nullptr);
  EXPECT_TRUE(loopback->isLoopback);
  EXPECT_EQ(loopback->counterBits, 64);
  EXPECT_GE(loopback->receivedBytes, *before);
  EXPECT_LE(loopback->receivedBytes, *after);
}
