// A keychain item file, which any process of the user may have changed,
// read back by Keychain::copyData: an item whose file does not hold its own
// address and data is an I/O error, never a success with other data.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "FuzzScratch.h"
#include "device/Keychain.h"

namespace {

constexpr const char* kService = "com.zandorveth.Brookmesh";
constexpr const char* kAccount = "deviceIdentifier";

// The item's file, as the keychain names it: found once by adding the item.
const std::string& itemFile() {
  static const std::string path = [] {
    platform::Keychain::Item item;
    item.service = kService;
    item.account = kAccount;
    item.data = {1, 2, 3};
    if (platform::Keychain::add(item) != platform::Keychain::Status::Success) return std::string();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(platform::Keychain::folderPath(), ec)) {
      return entry.path().string();
    }
    return std::string();
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzScratch::get();
  const std::string& path = itemFile();
  FUZZ_CHECK(!path.empty());
  FuzzScratch::writeFile(path, data, size);
  platform::Bytes read;
  const platform::Keychain::Status status = platform::Keychain::copyData(kService, kAccount, &read);
  FUZZ_CHECK(status == platform::Keychain::Status::Success || status == platform::Keychain::Status::IOError);
  FUZZ_CHECK(platform::Keychain::copyData(kService, "another", nullptr) == platform::Keychain::Status::ItemNotFound);
  return 0;
}
