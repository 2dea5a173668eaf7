// The script layer's memory follows what the script holds, not how long it
// has run: a reload gives back the old layer's heap, and a heap that the
// script let go of is given back once its thread is quiet.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BridgeFixture.h"
#include "script/ScriptEngine.h"
#include "testsupport/HeapInUse.h"

using namespace platform;

namespace {

// The memory that the engine holds from the system, in MiB: the process's
// anonymous resident memory (RssAnon). Under the address sanitizer the
// engine allocates through malloc, whose quarantine keeps freed blocks
// resident, so there it is what the allocations still hold.
double heldMiB() {
#if defined(__SANITIZE_ADDRESS__)
  return static_cast<double>(testsupport::heapInUseBytes()) / (1 << 20);
#else
  FILE* status = std::fopen("/proc/self/status", "re");
  if (!status) return -1;
  char line[256];
  double kib = -1;
  while (std::fgets(line, sizeof line, status)) {
    if (std::strncmp(line, "RssAnon:", 8) == 0) kib = std::atof(line + 8);
  }
  std::fclose(status);
  return kib / 1024;
#endif
}

// Builds about 96 MiB of live arrays on demand, and can let go of them.
constexpr const char* kHeapBuilder = R"(
  var kept = null;
  function build() {
    kept = [];
    for (var i = 0; i < 12000; i++) kept.push(new Array(1000).fill(i + 0.5));
    return kept.length;
  }
  function drop() { kept = null; return true; }
  var loaded = true;
)";

// What the script builds must show in the process, or the test shows nothing.
constexpr double kBuiltAtLeastMiB = 64;
// What must come back: half of what was built, a wide margin for the
// engine's own reserves and whatever else the process does meanwhile.
constexpr double kGivenBackAtLeastMiB = 48;

}  // namespace

class ScriptMemoryTest : public BridgeFixture {
 protected:
  void TearDown() override { ScriptEngine::setQuietCollectionSecondsForTesting(ScriptEngine::kQuietCollectionSeconds); }

  // Starts the builder and builds its heap; the memory held then.
  double startAndBuild(std::shared_ptr<Bridge>& bridge) {
    bridge = startBridge(kHeapBuilder);
    EXPECT_TRUE(waitForScript(*bridge, "loaded === true"));
    const double before = heldMiB();
    EXPECT_EQ(eval(*bridge, "build()").intValue(), 12000);
    const double built = heldMiB();
    EXPECT_GE(built - before, kBuiltAtLeastMiB) << "before " << before << " MiB, built " << built << " MiB";
    return built;
  }
};

TEST_F(ScriptMemoryTest, ReloadGivesBackTheOldLayersHeap) {
  std::shared_ptr<Bridge> bridge;
  const double built = startAndBuild(bridge);
  bridge->reload();
  ASSERT_TRUE(waitForLoadCount(*bridge, 2));
  ASSERT_TRUE(waitForScript(*bridge, "loaded === true && kept === null"));
  const double reloaded = heldMiB();
  EXPECT_LE(reloaded, built - kGivenBackAtLeastMiB) << "built " << built << " MiB, reloaded " << reloaded << " MiB";
}

TEST_F(ScriptMemoryTest, HeapLetGoIsGivenBackOnceTheScriptIsQuiet) {
  ScriptEngine::setQuietCollectionSecondsForTesting(0.2);
  std::shared_ptr<Bridge> bridge;
  const double built = startAndBuild(bridge);
  EXPECT_TRUE(eval(*bridge, "drop()").boolValue());
  EXPECT_TRUE(waitFor([&] { return heldMiB() <= built - kGivenBackAtLeastMiB; }))
      << "built " << built << " MiB, now " << heldMiB() << " MiB";
  // The layer runs on.
  EXPECT_TRUE(eval(*bridge, "build() && drop()").boolValue());
}
