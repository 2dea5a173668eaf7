// The script layer's key-value storage, through Bridge.storage.
#include <gtest/gtest.h>

#include <filesystem>

#include "BridgeFixture.h"
#include "foundation/Container.h"
#include "script/KeyValueStorage.h"

using namespace platform;

class StorageTest : public BridgeFixture {
 protected:
  // Runs `call` (which ends by calling `done(error, value)`) and answers
  // [error, value].
  static Value answerOf(Bridge& bridge, const std::string& call) {
    eval(bridge, "var answer = undefined; function done(error, value) { answer = [error, value]; }" + call);
    waitForScript(bridge, "answer !== undefined");
    return eval(bridge, "answer");
  }
};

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
  EXPECT_EQ(answerOf(*bridge, "Bridge.storage.removeItem('never stored', done);"), json("[null,null]"));
}

TEST_F(StorageTest, KeysNeverNameAPathOutsideTheFolder) {
  auto bridge = startBridge("");
  for (const char* key : {"../../escape", "/etc/passwd", "a/b", "", "键"}) {
    SCOPED_TRACE(key);
    std::string quoted = Json::write(Value(key)).value();
    EXPECT_EQ(answerOf(*bridge, "Bridge.storage.setItem(" + quoted + ", 'v', done);"), json("[null,null]"));
    EXPECT_EQ(answerOf(*bridge, "Bridge.storage.getItem(" + quoted + ", done);"), json(R"([null,"v"])"));
  }
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root_.path())) {
    if (!entry.is_regular_file() || entry.path().filename() == "main.jsbundle") continue;
    EXPECT_EQ(entry.path().parent_path().string(), KeyValueStorage::storageDirectory()) << entry.path();
    ++files;
  }
  EXPECT_EQ(files, 5);
}

TEST_F(StorageTest, KeysAndValuesMustBeTexts) {
  auto bridge = startBridge("");
  EXPECT_EQ(answerOf(*bridge, "Bridge.storage.setItem('k', 12, done);"),
            json(R"([{"message":"The value is not a text"},null])"));
  EXPECT_EQ(answerOf(*bridge, "Bridge.storage.getItem(null, done);"),
            json(R"([{"message":"The key is not a text"},null])"));
  EXPECT_FALSE(std::filesystem::exists(KeyValueStorage::storageDirectory()));
}

TEST_F(StorageTest, CallbackMayBeLeftOut) {
  auto bridge = startBridge("Bridge.storage.setItem('k', 'v');");
  EXPECT_EQ(answerOf(*bridge, "Bridge.storage.getItem('k', done);"), json(R"([null,"v"])"));
}
