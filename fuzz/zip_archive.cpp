// A downloaded bundle archive, unpacked as the updater unpacks it
// (BundleUnpack: stage into the cache folder, then apply). A bundle that
// applied waits for the next launch; nothing lands outside the cache folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "FuzzScratch.h"
#include "updater/BundleCache.h"
#include "updater/BundleUnpack.h"

namespace {

// The entries of the scratch root that the app makes; an archive that put
// anything else there would have escaped the cache folder.
size_t rootEntries(const std::string& root) {
  size_t count = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) ++count;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const FuzzScratch& scratch = FuzzScratch::get();
  const std::string cache = BundleCache::cachePath();
  FuzzScratch::emptyFolder(cache);
  const std::string archive = scratch.root() + "/download.zip";
  FuzzScratch::writeFile(archive, data, size);
  const size_t entriesBefore = rootEntries(scratch.root());

  BundleUnpack unpack(archive);
  unpack.stage(std::string("{\"fileVersion\":\"2.0\",\"isUpdate\":true}"));
  if (unpack.apply()) {
    FUZZ_CHECK(BundleCache::needToUpgrade());
  } else {
    unpack.logFailure();
  }
  FUZZ_CHECK(rootEntries(scratch.root()) == entriesBefore);
  return 0;
}
