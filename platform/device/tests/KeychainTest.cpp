/*
 * Tests Keychain, which stores each item, addressed by service and account, as a file in a folder
 * under the temporary device root. The tests cover byte-exact round trips, duplicate and missing
 * items, owner-only permissions, rejected addresses, and item files damaged as by a power cut.
 * They also check the order of sync and link calls that makes add and remove last, and refusal of
 * item files that are not plain small files.
 */
#include "device/Keychain.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

#include "foundation/Files.h"
#include "testsupport/LogCapture.h"
#include "testsupport/SyncRecorder.h"
#include "testsupport/TempDeviceRoot.h"

using platform::Bytes;
using platform::Keychain;
using Status = platform::Keychain::Status;

namespace {

// Returns only the permission bits, so a regular file with mode 0100600 gives 0600. It uses EXPECT
// because gtest's ASSERT cannot be used in a function that returns a value.
int modeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

class KeychainTest : public ::testing::Test {
 protected:
  testsupport::TempDeviceRoot root;
};

TEST_F(KeychainTest, RoundTripOfBinaryData) {
  // Bytes 0 and 255 show that the data is stored as raw bytes and not cut at a NUL.
  Bytes data{0, 1, 2, 255, 0, 'x'};
  // The account holds a slash and a space, yet it reads back under the same address.
  ASSERT_EQ(Keychain::add({"com.zandorveth.Brookmesh", "a/b c", Keychain::kAccessibleAfterFirstUnlock, data}),
            Status::Success);
  Bytes read;
  ASSERT_EQ(Keychain::copyData("com.zandorveth.Brookmesh", "a/b c", &read), Status::Success);
  EXPECT_EQ(read, data);
  EXPECT_EQ(Keychain::copyData("com.zandorveth.Brookmesh", "other", &read), Status::ItemNotFound);
}

TEST_F(KeychainTest, AddRefusesADuplicateAndRemoveMakesRoom) {
  ASSERT_EQ(Keychain::add({"svc", "acct", Keychain::kAccessibleAfterFirstUnlock, {1}}), Status::Success);
  // A refused duplicate leaves the stored data as it was; the read below still gets {1}.
  EXPECT_EQ(Keychain::add({"svc", "acct", Keychain::kAccessibleAfterFirstUnlock, {2}}), Status::DuplicateItem);
  Bytes read;
  ASSERT_EQ(Keychain::copyData("svc", "acct", &read), Status::Success);
  EXPECT_EQ(read, Bytes{1});

  EXPECT_EQ(Keychain::remove("svc", "acct"), Status::Success);
  // Removing twice reports the second call as not found, not as success.
  EXPECT_EQ(Keychain::remove("svc", "acct"), Status::ItemNotFound);
  EXPECT_EQ(Keychain::copyData("svc", "acct", &read), Status::ItemNotFound);
  EXPECT_EQ(Keychain::add({"svc", "acct", Keychain::kAccessibleAfterFirstUnlock, {2}}), Status::Success);
}

TEST_F(KeychainTest, FolderAndItemsAreOwnerOnly) {
  std::filesystem::create_directories(Keychain::folderPath());
  // The folder is made beforehand with 0755, so add must tighten an existing folder to 0700, not
  // only set the mode when it creates one.
  chmod(Keychain::folderPath().c_str(), 0755);
  ASSERT_EQ(Keychain::add({"svc", "acct", Keychain::kAccessibleAfterFirstUnlock, {1}}), Status::Success);
  EXPECT_EQ(modeOf(Keychain::folderPath()), 0700);
  int items = 0;
  for (const auto& entry : std::filesystem::directory_iterator(Keychain::folderPath())) {
    ++items;  // no temporary file is left behind
    EXPECT_EQ(modeOf(entry.path().string()), 0600);
  }
  // Exactly one entry shows that the write's temporary file was renamed into place, not left
  // beside it.
  EXPECT_EQ(items, 1);
}

TEST_F(KeychainTest, BadAddressesAndBrokenFiles) {
  EXPECT_EQ(Keychain::add({"", "acct", Keychain::kAccessibleAfterFirstUnlock, {1}}), Status::BadParameter);
  // An over-long service is refused in the same way as an empty one.
  EXPECT_EQ(Keychain::add({std::string(200, 's'), "a", Keychain::kAccessibleAfterFirstUnlock, {1}}),
            Status::BadParameter);

  // As a power cut may leave an item written without a sync: damaged, empty
  // or cut short. None is handed on as the item's data.
  for (const char* broken : {"garbage", "", R"({"service":"svc","account":"acct","data":{"$bytes":"AQ)"}) {
    SCOPED_TRACE(broken);
    // Added again each round because the remove at the end of the previous round deleted it.
    ASSERT_EQ(Keychain::add({"svc", "acct", Keychain::kAccessibleAfterFirstUnlock, {1}}), Status::Success);
    for (const auto& entry : std::filesystem::directory_iterator(Keychain::folderPath())) {
      ASSERT_TRUE(platform::Files::writeAtomically(entry.path().string(), broken));
    }
    // Seeded with 7 so the test can see that a failed read leaves the output untouched.
    Bytes read{7};
    EXPECT_EQ(Keychain::copyData("svc", "acct", &read), Status::IOError);
    EXPECT_EQ(read, Bytes{7});
    // Even a damaged item can still be removed.
    EXPECT_EQ(Keychain::remove("svc", "acct"), Status::Success);
  }
}

// An item is kept through a power cut once add() or remove() has returned:
// its file is synced before it is linked in, and the folder after.
TEST_F(KeychainTest, AnItemIsKeptOnceAddedOrRemoved) {
  // Added before recording starts, so the folder already exists and only the next add and remove
  // are recorded.
  ASSERT_EQ(Keychain::add({"svc", "first", Keychain::kAccessibleAfterFirstUnlock, {1}}), Status::Success);
  testsupport::SyncRecorder recorder;
  ASSERT_EQ(Keychain::add({"svc", "acct", Keychain::kAccessibleAfterFirstUnlock, {1}}), Status::Success);
  ASSERT_EQ(Keychain::remove("svc", "acct"), Status::Success);
  const std::string item = "keychain/737663-61636374.item";
  // Add syncs its temporary file, links it to the item's name, then syncs the folder; remove syncs
  // the folder once more.
  EXPECT_EQ(recorder.lines(root.path()), (std::vector<std::string>{"sync keychain/.new.tmp-*",
                                                                   "link keychain/.new.tmp-* " + item,
                                                                   "sync keychain", "sync keychain"}));
}

// An item file that is no plain small file is refused at once, not waited on.
TEST_F(KeychainTest, ItemThatIsNoPlainSmallFileIsRefused) {
  ASSERT_EQ(Keychain::add({"svc", "acct", Keychain::kAccessibleAfterFirstUnlock, {1}}), Status::Success);
  const std::string item = std::filesystem::directory_iterator(Keychain::folderPath())->path().string();
  // A FIFO would make a plain open for reading wait for a writer, a link to /dev/zero would never
  // reach end of file, and (1 << 20) + 1 is one byte past 1 MiB.
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"FIFO", [&] { ASSERT_EQ(mkfifo(item.c_str(), 0600), 0); }},
      {"link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", item); }},
      {"over 1 MiB", [&] { ASSERT_TRUE(platform::Files::writeAtomically(item, std::string((1 << 20) + 1, 'x'))); }},
  };
  for (const auto& [name, make] : cases) {
    SCOPED_TRACE(name);
    // Cleared first, because mkfifo and create_symlink both fail when the path already exists.
    std::filesystem::remove(item);
    make();
    testsupport::LogCapture log;
    EXPECT_EQ(Keychain::copyData("svc", "acct", nullptr), Status::IOError);
    // Each kind of file gives exactly one refusal line.
    EXPECT_EQ(log.count("is refused"), 1);
  }
}

}  // namespace
