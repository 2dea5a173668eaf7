// A preferences file, which any process of the user may have written, read
// by Preferences as the app and the widget read theirs. A key set afterwards
// is written beside what the file held, and both read back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzScratch.h"
#include "foundation/Container.h"
#include "foundation/Json.h"
#include "foundation/Preferences.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const FuzzScratch& scratch = FuzzScratch::get();
  (void)scratch;
  const std::string folder = platform::Container::preferencesPath();
  // Files set aside by earlier inputs would pile up under one name.
  FuzzScratch::emptyFolder(folder);
  const std::string path = folder + "/" + platform::Container::bundleIdentifier() + ".json";
  FuzzScratch::writeFile(path, data, size);

  platform::Value kept;
  {
    platform::Preferences prefs(path);
    kept = prefs.object("a");
    (void)prefs.string("a");
    (void)prefs.doubleValue("a");
    (void)prefs.boolValue("a");
    FUZZ_CHECK(prefs.has("a") == !kept.isNull());
    prefs.set("written", platform::Value(1));
    FUZZ_CHECK(prefs.synchronize());
  }
  platform::Preferences reread(path);
  FUZZ_CHECK(reread.isReadable());
  FUZZ_CHECK(reread.object("written") == platform::Value(1));
  FUZZ_CHECK(platform::Json::archive(reread.object("a")) == platform::Json::archive(kept));
  return 0;
}
