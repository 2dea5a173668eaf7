// The script layer's key-value storage, through Bridge.storage.
#include <gtest/gtest.h>

#include <filesystem>

#include "BridgeFixture.h"
#include "crypto/Sha256.h"
#include "foundation/Container.h"
#include "foundation/Settings.h"
#include "script/KeyValueStorage.h"
#include "script/ScriptStore.h"
#include "script/StorageQuota.h"

using namespace platform;

// Adds answerOf, which turns the callback style of Bridge.storage into one value that can be
// compared.
class StorageTest : public BridgeFixture {
 protected:
  // Runs `call` (which ends by calling `done(error, value)`) and answers
  // [error, value].
  static Value answerOf(Bridge& bridge, const std::string& call) {
    // Both `answer` and `done` are defined afresh on each call, so an answer from an earlier call
    // cannot satisfy the wait.
    eval(bridge, "var answer = undefined; function done(error, value) { answer = [error, value]; }" + call);
    waitForScript(bridge, "answer !== undefined");
    return eval(bridge, "answer");
  }
};

// The folder is Documents/ScriptStorage, and a value stored before reload() is still read after
// it.
TEST_F(StorageTest, StoredTextsLiveInOneFolderUnderDocumentsAcrossLoads) {
  EXPECT_EQ(KeyValueStorage::storageDirectory(), Container::documentsPath() + "/ScriptStorage");
  auto bridge = startBridge("");
  EXPECT_EQ(answerOf(*bridge, "Bridge.storage.getItem('score', done);"), json("[null,null]"));
  EXPECT_EQ(answerOf(*bridge, "Bridge.storage.setItem('score', '73.5', done);"), json("[null,null]"));
  EXPECT_EQ(answerOf(*bridge, "Bridge.storage.getItem('score', done);"), json(R"([null,"73.5"])"));

  bridge->reload();
  ASSERT_TRUE(waitForLoadCount(*bridge, 2));
  EXPECT_EQ(answerOf(*bridge, "Bridge.storage.getItem('score', done);"), json(R"([null,"73.5"])"));
  EXPECT_EQ(answerOf(*bridge, "Bridge.storage.removeItem('score', done);"), json("[null,null]"));
  EXPECT_EQ(answerOf(*bridge, "Bridge.storage.getItem('score', done);"), json("[null,null]"));
  // Removing a key that was never stored answers like a success, with no error.
  EXPECT_EQ(answerOf(*bridge, "Bridge.storage.removeItem('never stored', done);"), json("[null,null]"));
}

TEST_F(StorageTest, KeysNeverNameAPathOutsideTheFolder) {
  auto bridge = startBridge("");
  // Keys with "..", a leading slash, an inner slash, an empty key and a non-ASCII key are all
  // stored and read back.
  for (const char* key : {"../../escape", "/etc/passwd", "a/b", "", "键"}) {
    SCOPED_TRACE(key);
    // Writing the key as JSON gives a quoted script literal for any of these keys.
    std::string quoted = Json::write(Value(key)).value();
    EXPECT_EQ(answerOf(*bridge, "Bridge.storage.setItem(" + quoted + ", 'v', done);"), json("[null,null]"));
    EXPECT_EQ(answerOf(*bridge, "Bridge.storage.getItem(" + quoted + ", done);"), json(R"([null,"v"])"));
  }
  // Every regular file under the fixture root except the bundle must sit directly in the storage
  // folder, never in a subfolder or outside it.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root_.path())) {
    if (!entry.is_regular_file() || entry.path().filename() == "main.jsbundle") continue;
    EXPECT_EQ(entry.path().parent_path().string(), KeyValueStorage::storageDirectory()) << entry.path();
  }
  // The five distinct keys give five entries in the folder.
  EXPECT_EQ(ScriptStore(KeyValueStorage::storageDirectory()).usage().keys, 5u);
}

TEST_F(StorageTest, KeysAndValuesMustBeTexts) {
  auto bridge = startBridge("");
  // An error comes back as an object with a message, and the value is null.
  EXPECT_EQ(answerOf(*bridge, "Bridge.storage.setItem('k', 12, done);"),
            json(R"([{"message":"The value is not a text"},null])"));
  EXPECT_EQ(answerOf(*bridge, "Bridge.storage.getItem(null, done);"),
            json(R"([{"message":"The key is not a text"},null])"));
  // Neither refused call creates the storage folder.
  EXPECT_FALSE(std::filesystem::exists(KeyValueStorage::storageDirectory()));
}

TEST_F(StorageTest, CallbackMayBeLeftOut) {
  // The value is set at load with no callback, and a later read still finds it.
  auto bridge = startBridge("Bridge.storage.setItem('k', 'v');");
  EXPECT_EQ(answerOf(*bridge, "Bridge.storage.getItem('k', done);"), json(R"([null,"v"])"));
}

namespace {

struct StorageStep {
  const char* call;
  // Compared as parsed JSON, so spacing in the text does not matter.
  const char* answer;  // [error, value] as JSON
};

// The answer a refused write gives.
const char* const kFull = R"([{"message":"The storage is full"},null])";
const char* const kDone = "[null,null]";

}  // namespace

class StorageQuotaTest : public StorageTest {
 protected:
  void runSteps(Bridge& bridge, const std::vector<StorageStep>& steps) {
    for (const StorageStep& step : steps) {
      // Each call gets the "Bridge.storage." prefix and ends with ";". For example, "getItem('a',
      // done)" runs as "Bridge.storage.getItem('a', done);".
      EXPECT_EQ(answerOf(bridge, std::string("Bridge.storage.") + step.call + ";"), json(step.answer)) << step.call;
    }
  }
  // What the folder holds, counted afresh.
  static StorageQuota::Usage onDisk() { return ScriptStore(KeyValueStorage::storageDirectory()).usage(); }
  void expectCountedAsOnDisk() {
    // The running count of the quota must match a fresh count of the folder after the steps.
    const StorageQuota::Usage counted = StorageQuota::forFolder(KeyValueStorage::storageDirectory())->usage();
    EXPECT_EQ(counted.bytes, onDisk().bytes);
    EXPECT_EQ(counted.keys, onDisk().keys);
  }
};

// A write beyond either limit is refused and writes nothing; a smaller value
// or a removal makes room. One line for each stretch of refusals.
TEST_F(StorageQuotaTest, WritesBeyondTheQuotaAreRefused) {
  Settings::set("maxScriptStorageKeys", 3);
  // Given as the text "20", and accepted like the number.
  Settings::set("maxScriptStorageBytes", "20");  // as an environment variable gives it
  auto bridge = startBridge("");
  runSteps(*bridge, {
                        {"setItem('a', '12345', done)", kDone},
                        {"setItem('b', '12345', done)", kDone},
                        {"setItem('c', '1234567890', done)", kDone},  // 20 bytes in 3 keys: at the quota
                        {"setItem('d', '', done)", kFull},            // a fourth key
                        {"getItem('d', done)", "[null,null]"},
                        {"setItem('a', '123456', done)", kFull},  // 21 bytes
                        {"getItem('a', done)", R"([null,"12345"])"},
                        {"setItem('a', '54321', done)", kDone},  // the same size: no growth
                        {"setItem('a', '123', done)", kDone},
                        {"setItem('d', '1', done)", kFull},
                        {"removeItem('c', done)", kDone},
                        {"setItem('d', '1234567890', done)", kDone},
                    });
  // Two stretches. The first runs from the refusal of 'd' through the 21-byte 'a' and ends when
  // '54321' is stored. The second starts with the refusal of 'd' = '1', when the folder holds
  // 3+5+10 = 18 bytes. That is why the line "holds 20 bytes" is expected only once.
  EXPECT_EQ(log_.count("Key-value storage under " + KeyValueStorage::storageDirectory() + " is full: "), 2);
  EXPECT_EQ(log_.count("(it holds 20 bytes in 3 keys; at most 20 bytes in 3 keys); later refusals are logged again "
                       "after a value is stored"),
            1);
  EXPECT_EQ(onDisk().keys, 3u);
  // Only the value lengths count: a has '123', b has '12345' and d has '1234567890'. The key
  // lengths are not in the sum, as the 20 bytes at the quota show.
  EXPECT_EQ(onDisk().bytes, 3u + 5u + 10u);
  expectCountedAsOnDisk();
}

// A folder that an earlier release filled beyond the quota keeps what it
// holds and may shrink, but takes nothing more.
TEST_F(StorageQuotaTest, AFolderAlreadyBeyondTheQuotaKeepsWhatItHolds) {
  // The files are named by the SHA-256 of the key in lowercase hex. Five keys of 10 bytes each
  // make 50 bytes in 5 keys, above the quota of 30 bytes in 3 keys set below.
  const std::string folder = KeyValueStorage::storageDirectory();
  std::filesystem::create_directories(folder);
  for (const char* key : {"k0", "k1", "k2", "k3", "k4"}) {
    ASSERT_TRUE(Files::writeAtomically(folder + "/" + Sha256::hexLower(key), std::string(10, 'v')));
  }
  Settings::set("maxScriptStorageKeys", 3);
  Settings::set("maxScriptStorageBytes", 30);
  auto bridge = startBridge("");
  // Growing k0 to 11 bytes is refused, while the same size or smaller is stored. After the
  // removals, k0, k1 and k4 remain, so 'new' would be a fourth key. Once k4 is gone, 10+1+1 = 12
  // bytes remain in 3 keys.
  runSteps(*bridge, {
                        {"getItem('k0', done)", R"([null,"vvvvvvvvvv"])"},
                        {"setItem('new', '', done)", kFull},
                        {"setItem('k0', 'vvvvvvvvvvv', done)", kFull},
                        {"setItem('k0', 'wwwwwwwwww', done)", kDone},
                        {"setItem('k1', 'w', done)", kDone},
                        {"removeItem('k2', done)", kDone},
                        {"removeItem('k3', done)", kDone},
                        {"setItem('new', '1', done)", kFull},  // a fourth key still
                        {"removeItem('k4', done)", kDone},
                        {"setItem('new', '1', done)", kDone},
                        {"getItem('k0', done)", R"([null,"wwwwwwwwww"])"},
                    });
  EXPECT_EQ(onDisk().keys, 3u);
  EXPECT_EQ(onDisk().bytes, 12u);
  expectCountedAsOnDisk();
}

// One quota per folder: writes to another folder in between neither reset
// the count nor share it, and a full folder refuses only its own writes.
TEST_F(StorageQuotaTest, EachFolderKeepsItsOwnCount) {
  // Only the key limit is set here; every write below is judged by the count of its own folder.
  Settings::set("maxScriptStorageKeys", 2);
  const std::string first = root_.path() + "/first";
  const std::string second = root_.path() + "/second";
  auto a = StorageQuota::forFolder(first);
  auto b = StorageQuota::forFolder(second);
  // While a shared pointer to the quota is held, asking again for the same folder yields the same
  // object.
  EXPECT_EQ(StorageQuota::forFolder(first), a) << "the same object while held";
  EXPECT_NE(a, b);
  EXPECT_EQ(a->write("k1", "12"), StorageQuota::Outcome::Done);
  EXPECT_EQ(b->write("k1", "1234"), StorageQuota::Outcome::Done);
  EXPECT_EQ(a->write("k2", "1"), StorageQuota::Outcome::Done);
  EXPECT_EQ(b->write("k2", "1"), StorageQuota::Outcome::Done);
  // Folder a already holds k1 and k2, so k3 would be its third key. Removing k2 from b then makes
  // room in b only.
  EXPECT_EQ(a->write("k3", "1"), StorageQuota::Outcome::StorageFull);
  EXPECT_EQ(b->remove("k2"), StorageQuota::Outcome::Done);
  EXPECT_EQ(b->write("k3", "1"), StorageQuota::Outcome::Done);
  EXPECT_EQ(a->usage().keys, 2u);
  // a holds 2+1 = 3 bytes. b holds k1 with 4 bytes plus k3 with 1 byte, 5 bytes in all, since k2
  // was removed.
  EXPECT_EQ(a->usage().bytes, 3u);
  EXPECT_EQ(b->usage().bytes, 5u);
  EXPECT_STREQ(StorageQuota::message(StorageQuota::Outcome::StorageFull), "The storage is full");
  // A successful outcome has no message.
  EXPECT_EQ(StorageQuota::message(StorageQuota::Outcome::Done), nullptr);
}
