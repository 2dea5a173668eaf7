// The script storage and the traffic history share the Documents folder's
// disk: however much a script stores, the traffic samples still find room,
// and the storage's refusals say when the disk is full.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "DatabaseManager.h"
#include "FlowStatisticModel.h"
#include "ModuleTestSupport.h"
#include "device/InterfaceList.h"
#include "foundation/Bundle.h"
#include "foundation/Container.h"
#include "foundation/Settings.h"
#include "script/StorageQuota.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDeviceRoot.h"

using platform::Array;
using platform::Value;

namespace {

uint64_t freeBytes(const std::string& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return 0;
  return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}

// Stores values of 1 MiB under new keys (named `stem` and a number) until
// one is refused; answers [number stored, the refusal's message].
std::string storeUntilRefused(const std::string& stem) {
  return "var stem = '" + stem + R"JS(';
var value = new Array(1024 * 1024 + 1).join('v');
var stored = 0;
function next() {
  Bridge.storage.setItem(stem + stored, value, function (error) {
    if (error) { globalThis.done = [stored, error.message]; return; }
    stored++;
    next();
  });
}
next();
)JS";
}

class ScriptStorageDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Bundle::setMain(root_.path());
    platform::Settings::set("interfaceServer", "");  // no report is sent
    DatabaseManager::resetSharedInstance();
    platform::InterfaceList::setSource([this] {
      platform::InterfaceEntry wifi;
      wifi.name = "en0";
      wifi.hasAddress = wifi.isLinkLevel = wifi.hasData = true;
      wifi.receivedBytes = received_ += 100;
      return std::vector<platform::InterfaceEntry>{wifi};
    });
  }
  void TearDown() override {
    platform::InterfaceList::setSource(nullptr);
    DatabaseManager::resetSharedInstance();
    platform::Bundle::setMain("");
  }

  testsupport::TempDeviceRoot root_;
  uint32_t received_ = 1000;
};

}  // namespace

TEST_F(ScriptStorageDiskTest, StorageLeavesRoomForTheTrafficHistory) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs for the Documents folder needs root";
  const std::string documents = platform::Container::documentsPath();
  std::filesystem::create_directories(documents);
  if (::mount("tmpfs", documents.c_str(), "tmpfs", 0, "size=68m,mode=0700") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{documents};
  auto sampler = std::make_shared<FlowStatisticModel>();
  sampler->checkFlow();
  ASSERT_TRUE(sampler->lastSampleStored());

  testsupport::LogCapture log;
  Value done = moduletest::runScriptUntilDone(root_.path(), storeUntilRefused("first"));
  ASSERT_TRUE(done.isArray());
  EXPECT_EQ(done.array().at(1), Value("The disk is full"));
  EXPECT_GT(done.array().at(0).intValue(), 0);
  EXPECT_GE(freeBytes(documents), platform::StorageQuota::kReservedBytes);
  EXPECT_EQ(log.count("bytes is refused: the disk is full ("), 1);
  sampler->checkFlow();
  EXPECT_TRUE(sampler->lastSampleStored());

  // A value stored ends the stretch of refusals; then, with the disk filled
  // by others, a refusal for the quota says the disk is full too.
  EXPECT_EQ(moduletest::runScriptUntilDone(
                root_.path(), "Bridge.storage.setItem('small', 's', function (e) { globalThis.done = [e]; });"),
            Value(Array{Value()}));
  {
    std::ofstream filler(documents + "/filler", std::ios::binary);
    const std::string block(1 << 16, 'f');
    while (filler.write(block.data(), block.size())) {
    }
  }
  platform::Settings::set("maxScriptStorageKeys", 1);
  done = moduletest::runScriptUntilDone(root_.path(), storeUntilRefused("second"));
  EXPECT_EQ(done, Value(Array{0, "The storage is full"}));
  EXPECT_EQ(log.count("; the disk is full too ("), 1);
}
