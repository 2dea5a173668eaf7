/*
 * Tests the device module that scripts reach through the bridge, and the keychain store that keeps
 * its identifier. Each test gets a fresh device root and its own DeviceHelper. Exported methods
 * are called the way the runtime calls them, through callExported, so an answer is the array
 * passed to a callback, or nothing. The interface list is swapped for a fake source where a test
 * needs one, and TearDown restores it. A device.json profile written into the root supplies the
 * carrier and the installed URL schemes.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "ModuleTestSupport.h"
#include "modules/DeviceHelper.h"
#include "modules/KeyChainStore.h"
#include "device/InterfaceList.h"
#include "device/Keychain.h"
#include "foundation/Files.h"
#include "foundation/RunLoop.h"
#include "script/Bridge.h"
#include "script/ExportedMethod.h"
#include "testsupport/LogCapture.h"
#include "testsupport/NetworkNamespace.h"
#include "testsupport/TempDeviceRoot.h"

using platform::Array;
using platform::Dictionary;
using platform::InterfaceEntry;
using platform::Keychain;
using platform::RunLoop;
using platform::Value;

namespace {

using moduletest::callExported;

// This is the same key the module stores its identifier under, so tests that save, delete or
// corrupt it act on the module's own item.
const char* const kKey = DeviceHelper::kDeviceIDKey;

bool isUuidText(const std::string& text) {
  // The pattern accepts only upper-case hex in 8-4-4-4-12 groups, and regex_match must cover the
  // whole text, so lower-case or padded identifiers fail. Being static, it is compiled once.
  static const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
  return std::regex_match(text, uuid);
}

// Stores raw data under `key`, as another program or a damaged file might.
void storeRawItem(const std::string& key, const std::string& data) {
  // The key serves as both service and account, as in getKeychainQuery. Removing first means the
  // add below does not meet an item already stored under that key.
  Keychain::remove(key, key);
  Keychain::Item item{key, key, Keychain::kAccessibleAfterFirstUnlock, platform::Bytes(data.begin(), data.end())};
  // A failed ASSERT here returns from this helper only; the calling test goes on.
  ASSERT_EQ(Keychain::add(item), Keychain::Status::Success);
}

// Builds an entry that has an IPv4 address and is not link-level.
InterfaceEntry ipv4(const std::string& name, const std::string& address) {
  InterfaceEntry e;
  e.name = name;
  e.hasAddress = true;
  e.ipv4Address = address;
  return e;
}

class DeviceModuleTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Clearing the fake source keeps one test's interface list from reaching the next test.
    platform::InterfaceList::setSource(nullptr);
    // Runs blocks still queued on the main run loop, such as deferred URL opens, so they finish
    // inside this test.
    RunLoop::main().runPending();
  }

  void writeProfile(const std::string& json) {
    ASSERT_TRUE(platform::Files::writeAtomically(root.path() + "/device.json", json));
  }
  std::string deviceID() {
    auto response = callExported(module, "getDeviceID");
    // Gives empty text when no callback ran or the answer is not exactly one value.
    return response && response->size() == 1 ? (*response)[0].text() : "";
  }

  // Declared before module, so it is built before the module and destroyed after it.
  testsupport::TempDeviceRoot root;
  DeviceHelper module;  // the runtime's own instance
};

TEST_F(DeviceModuleTest, KeychainQueryNamesTheKeyAsServiceAndAccount) {
  EXPECT_EQ(KeyChainStore::getKeychainQuery("k"),
            (Dictionary{{KeyChainStore::kSecClass, KeyChainStore::kSecClassGenericPassword},
                        {KeyChainStore::kSecAttrService, "k"},
                        {KeyChainStore::kSecAttrAccount, "k"},
                        {KeyChainStore::kSecAttrAccessible, Keychain::kAccessibleAfterFirstUnlock}}));
}

TEST_F(DeviceModuleTest, KeychainStoreRoundTripsAndReplaces) {
  // Covers plain text, empty text, a nested dictionary with mixed array values, and raw bytes. All
  // four use one key, so each save must replace the one before.
  const Value objects[] = {Value("7C1D0E2A-0000-4000-8000-00000000ABCD"), Value(""),
                           Value(Dictionary{{"a", Array{1, 2.5, "x"}}}), Value(platform::Bytes{0, 255})};
  for (const auto& object : objects) {
    SCOPED_TRACE(object.description());
    KeyChainStore::save("store.key", object);
    EXPECT_EQ(KeyChainStore::load("store.key"), object);
  }
  KeyChainStore::deleteKeyData("store.key");
  EXPECT_FALSE(KeyChainStore::load("store.key"));
  KeyChainStore::deleteKeyData("store.key");  // deleting nothing is harmless
  EXPECT_FALSE(KeyChainStore::load("never.saved"));
}

TEST_F(DeviceModuleTest, KeychainItemIsReadableByItsOwnerOnly) {
  KeyChainStore::save(kKey, "IDENTIFIER");
  struct stat st;
  ASSERT_EQ(stat(Keychain::folderPath().c_str(), &st), 0);
  // Only the permission bits are compared: the folder is owner-only rwx (0700), and each item
  // inside it is owner-only rw (0600).
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  int items = 0;
  for (const auto& entry : std::filesystem::directory_iterator(Keychain::folderPath())) {
    ASSERT_EQ(stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << entry.path();
    ++items;
  }
  // Exactly one file means the save wrote a single item into the folder.
  EXPECT_EQ(items, 1);
}

TEST_F(DeviceModuleTest, DataThatIsNoArchiveLoadsAsNothingAndIsLoggedByKeyOnly) {
  // The stored bytes are not an archive. The failure must be logged once, naming the key but not
  // the stored data.
  storeRawItem("broken.key", "secret-not-an-archive");
  testsupport::LogCapture log;
  EXPECT_FALSE(KeyChainStore::load("broken.key"));
  EXPECT_EQ(log.count("Unarchive of broken.key failed: "), 1);
  EXPECT_FALSE(log.contains("secret-not-an-archive"));
}

TEST_F(DeviceModuleTest, DeviceIDIsMadeOnceAndKeptInTheKeychain) {
  // The first call creates the identifier, and every later call, including the static getUUID,
  // returns the stored one.
  std::string first = deviceID();
  EXPECT_TRUE(isUuidText(first)) << first;
  EXPECT_EQ(deviceID(), first);
  EXPECT_EQ(DeviceHelper::getUUID(), first);
  EXPECT_EQ(KeyChainStore::load(kKey), Value(first));
  // Not in the app's files: a fresh container keeps it.
  DeviceHelper another;
  EXPECT_EQ(callExported(another, "getDeviceID"), Array{first});

  // Once the stored item is gone, the next call must create and store a different identifier.
  KeyChainStore::deleteKeyData(kKey);
  std::string second = deviceID();
  EXPECT_TRUE(isUuidText(second)) << second;
  EXPECT_NE(second, first);
  EXPECT_EQ(KeyChainStore::load(kKey), Value(second));
}

TEST_F(DeviceModuleTest, UnusableStoredIdentifierIsReplaced) {
  struct Case {
    const char* name;
    std::function<void()> store;
  };
  const Case cases[] = {
      {"empty text", [] { KeyChainStore::save(kKey, ""); }},
      {"not a text", [] { KeyChainStore::save(kKey, Dictionary{{"id", 1}}); }},
      {"no archive", [] { storeRawItem(kKey, "garbage"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case plants a bad value. The next call must replace it with a fresh identifier, store
    // it, and then return that same value again.
    c.store();
    std::string identifier = deviceID();
    EXPECT_TRUE(isUuidText(identifier)) << identifier;
    EXPECT_EQ(KeyChainStore::load(kKey), Value(identifier));
    EXPECT_EQ(deviceID(), identifier);
  }
}

TEST_F(DeviceModuleTest, AKeychainThatRefusesTheIdentifierIsLoggedOnEveryCall) {
  // A file where the keychain's folder belongs: every add fails.
  std::filesystem::remove_all(Keychain::folderPath());
  ASSERT_TRUE(platform::Files::writeAtomically(Keychain::folderPath(), "not a folder"));
  testsupport::LogCapture log;
  // The save fails every time, so nothing is kept: each call makes a new identifier and logs the
  // failure again, which gives two distinct answers and two log lines.
  std::string first = deviceID();
  std::string second = deviceID();
  EXPECT_NE(first, second);
  EXPECT_EQ(log.count("Keychain save of " + std::string(kKey) + " failed: input/output error"), 2);
}

// Module instances of two bridges may ask at once; they agree.
TEST_F(DeviceModuleTest, ConcurrentFirstCallsAgreeOnOneIdentifier) {
  std::vector<std::future<std::string>> answers;
  // Eight threads call at once with no stored identifier. One set entry shows every thread got the
  // same value, and that value is the one stored.
  for (int i = 0; i < 8; ++i) answers.push_back(std::async(std::launch::async, [] { return DeviceHelper::getUUID(); }));
  std::set<std::string> distinct;
  for (auto& answer : answers) distinct.insert(answer.get());
  ASSERT_EQ(distinct.size(), 1u);
  EXPECT_EQ(KeyChainStore::load(kKey), Value(*distinct.begin()));
}

TEST_F(DeviceModuleTest, IpAddressIsTheLastIPv4AddressOfEn0) {
  InterfaceEntry en0Link;
  en0Link.name = "en0";
  // A link-level entry on en0 with data but no IPv4 address. The cases show it never counts as an
  // answer.
  en0Link.hasAddress = en0Link.isLinkLevel = en0Link.hasData = true;
  InterfaceEntry noAddress = ipv4("en0", "10.9.9.9");
  // It carries address text, but with hasAddress false it must be skipped.
  noAddress.hasAddress = false;

  struct Case {
    const char* name;
    std::optional<std::vector<InterfaceEntry>> entries;
    std::string expected;
  };
  const Case cases[] = {
      {"one address", std::vector{en0Link, ipv4("en0", "192.168.1.20")}, "192.168.1.20"},
      {"two addresses: the later wins", std::vector{ipv4("en0", "10.0.0.1"), en0Link, ipv4("en0", "10.0.0.2")},
       "10.0.0.2"},
      {"other interfaces never answer",
       std::vector{ipv4("lo", "127.0.0.1"), ipv4("pdp_ip0", "10.64.0.1"), ipv4("en1", "10.1.1.1"), en0Link},
       "error"},
      {"an entry without an address is skipped", std::vector{ipv4("en0", "10.0.0.1"), noAddress}, "10.0.0.1"},
      {"no interfaces (Wi-Fi off)", std::vector<InterfaceEntry>{}, "error"},
      {"the list cannot be read", std::nullopt, "error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // nullopt stands for a list that cannot be read. The lambda refers to the loop element by
    // reference, and that element outlives every call made in the same iteration.
    platform::InterfaceList::setSource([&c] { return c.entries; });
    EXPECT_EQ(callExported(module, "getIpAddress"), Array{c.expected});
  }
}

TEST_F(DeviceModuleTest, IpAddressOfARealEn0) {
  std::string why;
  auto ns = testsupport::NetworkNamespace::create("bm-devmod", why);
  // Skips rather than fails where namespaces or veth pairs cannot be made.
  if (!ns) GTEST_SKIP() << why;
  if (!ns->ip("link add en0 type veth peer name wpeer") || !ns->ip("link add pdp_ip0 type veth peer name cpeer")) {
    GTEST_SKIP() << "veth interfaces cannot be made in a network namespace here";
  }
  // en0 gets two addresses, and the later one is expected. The address on pdp_ip0 must be ignored.
  ASSERT_TRUE(ns->ip("addr add 192.0.2.1/24 dev en0") && ns->ip("addr add 198.51.100.7/24 dev en0") &&
              ns->ip("addr add 203.0.113.5/24 dev pdp_ip0") && ns->ip("link set en0 up"));
  std::string answer, error;
  // getifaddrs sees the namespace of the thread that calls it.
  std::thread phone([&] {
    // If entering the namespace fails, the thread records why and returns without asking for an
    // address.
    if (!ns->enter()) {
      error = "setns failed";
      return;
    }
    answer = DeviceHelper::getIPAddress();
  });
  phone.join();
  ASSERT_EQ(error, "");
  EXPECT_EQ(answer, "198.51.100.7");
}

TEST_F(DeviceModuleTest, CarrierNameOrEmptyText) {
  struct Case {
    const char* profile;
    const char* expected;
  };
  // A carrier entry without a name gives empty text, as does having no carrier at all.
  const Case cases[] = {
      {R"({})", ""},  // no SIM
      {R"({"carrier": {"mobileCountryCode": "460"}})", ""},
      {R"({"carrier": {"name": "China Mobile", "mobileCountryCode": "460"}})", "China Mobile"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    writeProfile(c.profile);
    EXPECT_EQ(callExported(module, "getCarrierName"), Array{c.expected});
  }
}

TEST_F(DeviceModuleTest, GetEncryptStringNeverCallsBack) {
  EXPECT_FALSE(callExported(module, "getEncryptString"));
  // Running the queue afterwards shows that no deferred callback arrives either.
  RunLoop::main().runPending();
}

TEST_F(DeviceModuleTest, OpenUrlOpensOnTheMainThreadLater) {
  writeProfile(R"({"installedSchemes": ["weixin"]})");
  testsupport::LogCapture log;
  // Percent escapes and a single fragment are kept as written. The profile lists weixin as
  // installed, so this URL opens.
  EXPECT_FALSE(callExported(module, "openUrl", {"weixin://dl/chat?id=%E4%B8%AD#top"}));
  EXPECT_FALSE(callExported(module, "openUrl", {"http://example.test/page"}));
  EXPECT_FALSE(log.contains("openURL"));  // handed to the main queue
  RunLoop::main().runPending();
  EXPECT_EQ(log.count("openURL: opened weixin://dl/chat?id=%E4%B8%AD#top"), 1);
  // Not asked whether it can be opened first: the open request is made.
  EXPECT_EQ(log.count("openURL: no app opens http://example.test/page"), 1);
}

TEST_F(DeviceModuleTest, OpenUrlWithTextThatMakesNoUrlDoesNothing) {
  writeProfile(R"({"installedSchemes": ["weixin"]})");
  testsupport::LogCapture log;
  // Each text is rejected before anything is queued: no value, empty text, a space, a bad percent
  // escape, two '#' and raw non-ASCII characters.
  for (const Value& text : {Value(), Value(""), Value("weixin://has space"), Value("weixin://bad%zz"),
                            Value("weixin://a#b#c"), Value("weixin://中文")}) {
    SCOPED_TRACE(text.description());
    EXPECT_FALSE(callExported(module, "openUrl", {text}));
  }
  RunLoop::main().runPending();
  // No log line at all means nothing was queued for the main thread.
  EXPECT_TRUE(log.lines().empty()) << log.lines().front();
}

// The script layer sees the module under its class name.
TEST_F(DeviceModuleTest, BundleReadsTheDeviceAnswers) {
  writeProfile(R"({"carrier": {"name": "China Unicom", "mobileCountryCode": "460"}})");
  std::string bundle = root.path() + "/main.jsbundle";
  ASSERT_TRUE(platform::Files::writeAtomically(bundle, R"(
    var device = Bridge.modules.DeviceHelper;
    globalThis.answers = {};
    device.getDeviceID(function (id) { answers.id = id; });
    device.getCarrierName(function (name) { answers.carrier = name; });
    device.getIpAddress(function (address) { answers.address = address; });
  )"));
  // With the fake interface list, the bundle's address answer is predictable.
  platform::InterfaceList::setSource([] { return std::vector{ipv4("en0", "10.0.0.9")}; });
  auto bridge = platform::Bridge::create(bundle, nullptr, {});
  Value answers;
  // Polls the script's answers until all three callbacks have filled them in, with a limit of 20.
  RunLoop::main().runUntil(
      [&] {
        answers = bridge->evaluateScript("globalThis.answers").value_or(Value());
        return answers.dictionary().size() == 3;
      },
      20);
  // The bridge is ended before the keychain is read, so the stored identifier is compared after
  // all script calls have finished.
  bridge->invalidate();
  auto stored = KeyChainStore::load(kKey);
  ASSERT_TRUE(stored);
  // The script's identifier must equal the one the keychain holds, showing that it came from the
  // store.
  EXPECT_EQ(answers, Value(Dictionary{{"id", *stored}, {"carrier", "China Unicom"}, {"address", "10.0.0.9"}}));
}

}  // namespace
