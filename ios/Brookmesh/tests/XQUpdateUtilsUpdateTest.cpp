// The update from check to unpacking, against a local interface server that
// also serves the encrypted archive. Each test records the result codes with
// the thread each came on.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "XQUpdateUtils.h"
#include "XQUpdateUtilsTestSupport.h"
#include "foundation/Bundle.h"
#include "foundation/Container.h"
#include "foundation/Json.h"
#include "foundation/RunLoop.h"
#include "foundation/Settings.h"
#include "testsupport/LocalServer.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDeviceRoot.h"

namespace fs = std::filesystem;
using platform::Value;
using updatetest::encryptArchive;
using updatetest::md5Hex;
using updatetest::readFile;
using updatetest::writeFile;
using updatetest::ZipEntry;

namespace {

// Limit passed to every runUntil wait in this file; a wait that reaches it returns false, and the
// EXPECT or ASSERT around it fails.
constexpr double kTimeout = 60;

// One result code as the delegate received it, with whether the main run loop was current;
// expectCodesOnTheirThreads checks each pair.
struct Report {
  int code;
  bool onMainThread;
};

// Keeps every code in order of arrival under a mutex, because codes arrive both on the main thread
// and on the check's queue.
class RecordingDelegate : public XQUpdateDelegate {
 public:
  // onCode runs before the record is taken and outside the lock, so a hook (the tests' read of the
  // decrypted file on code 4) sees the files as they are when that code is sent.
  void updateCheckResult(int code) override {
    if (onCode) onCode(code);
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.push_back({code, platform::RunLoop::main().isCurrent()});
  }

  // Returns a copy made under the lock, so callers can iterate while the updater keeps adding
  // codes on other threads.
  std::vector<Report> reports() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }

  // Codes in order of arrival; tests compare whole sequences, for example {1, 2, 3, 4, 9} for an
  // update that ends unpacked.
  std::vector<int> codes() const {
    std::vector<int> codes;
    for (const Report& report : reports()) codes.push_back(report.code);
    return codes;
  }

  bool has(int code) const {
    const auto all = codes();
    return std::find(all.begin(), all.end(), code) != all.end();
  }

  // runCheck clears before each check, so a sequence holds only that check's codes.
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.clear();
  }

  // Called on the thread of the code, before it is recorded.
  std::function<void(int)> onCode;

 private:
  // mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<Report> reports_;
};

// Holds a server handler until the test lets it go.
class Gate {
 public:
  // Marks itself waiting and notifies before blocking, so a test polling isWaiting learns that the
  // handler has reached the gate. The predicate covers spurious wakeups, and if open() came first
  // the wait returns at once.
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    waiting_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
  }
  // Stays true after the gate opens; tests poll it only to learn that a handler has arrived.
  bool isWaiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_;
  }
  // Sets the flag under the lock, so a waiter cannot miss it between testing the predicate and
  // sleeping. Every waiter is released, and any later wait passes straight through.
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool waiting_ = false;
  bool open_ = false;
};

class XQUpdateUtilsUpdateTest : public ::testing::Test {
 protected:
  // The interface route records each request body and replies with whatever answer() set last. The
  // bundle route streams the served bytes in pieces. The app bundle and its Settings.json, which
  // points at this server, are then written.
  void SetUp() override {
    // The gate is copied and the lock released before waiting, so the test thread can still call
    // answer() or checkRequests() while this handler is held. The answer is read only after the
    // gate opens, so a test may change it meanwhile.
    server_.server().Post("/interface.php", [this](const httplib::Request& request, httplib::Response& response) {
      std::unique_lock<std::mutex> lock(mutex_);
      checkRequests_.push_back(request.body);
      auto gate = answerGate_;
      lock.unlock();
      if (gate) gate->wait();
      lock.lock();
      response.status = answerStatus_;
      response.set_content(answer_, answerType_.c_str());
    });
    // Body, piece size and gate are copied under the lock into the provider, so a later
    // serveBundle cannot change a download that is already under way.
    server_.server().Get("/bundle.bin", [this](const httplib::Request&, httplib::Response& response) {
      std::lock_guard<std::mutex> lock(mutex_);
      const std::string body = bundleBytes_;
      // A piece of zero would write nothing and never move the offset forward, so it is raised to
      // 1.
      const size_t piece = std::max<size_t>(piece_, 1);
      auto gate = bundleGate_;
      response.set_content_provider(body.size(), "application/octet-stream",
                                    [body, piece, gate](size_t offset, size_t, httplib::DataSink& sink) {
                                      // Half-way through, a gated download waits for the test.
                                      if (gate && offset >= body.size() / 2) gate->wait();
                                      // Each call writes at most `piece` bytes from `offset`. For
                                      // example, 40000 bytes with a piece of 16384 go out as
                                      // 16384, 16384 and 7232.
                                      sink.write(body.data() + offset, std::min(piece, body.size() - offset));
                                      return true;
                                    });
    });
    // Started only after both routes are registered, so the first request finds them.
    server_.start();

    // The app bundle lives under the temporary device root; its assets folder is what copyImages
    // copies when the cache has no assets of its own.
    appBundle_ = root_.path() + "/Brookmesh.app";
    fs::create_directories(appBundle_ + "/assets");
    writeFile(appBundle_ + "/assets/app.png", "app image");
    writeFile(appBundle_ + "/Info.json",
              R"({"CFBundleIdentifier":"com.zandorveth.Brookmesh","CFBundleShortVersionString":"2.3.1"})");
    // interfaceServer is the local server's URL, so every check this fixture runs goes to the
    // handlers above.
    writeFile(appBundle_ + "/Settings.json",
              R"({"interfaceServer":")" + server_.url() +
                  R"(","interfacePassword":"7ac41e05","downloadKeyPrefix":"zavadid@"})");
    // The check reads the identifier and app version from this bundle (see the first test's para),
    // so it is set before any check.
    platform::Bundle::setMain(appBundle_);
    platform::Settings::reset();
    // Same folder that BundleCache::cachePath uses, taken here without creating or pinning it, so
    // tests can inspect it directly.
    cache_ = platform::Container::cachesPath() + "/XQJsCache";
    updater_.setDelegate(&delegate_);
  }

  // Waits out any transfer still running before the fixture's members are destroyed, then clears
  // the main bundle so that no later test sees this one.
  void TearDown() override {
    platform::RunLoop::main().runUntil([this] { return !updater_.isLoading(); }, kTimeout);
    platform::Bundle::setMain("");
  }

  std::string cacheItem(const std::string& name) const { return cache_ + "/" + name; }
  std::string bundleUrl() const { return server_.url() + "/bundle.bin"; }

  // Defaults give a JSON answer with status 200. Tests pass other values to send error pages.
  void answer(const std::string& body, int status = 200, const std::string& type = "application/json") {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = body;
    answerStatus_ = status;
    answerType_ = type;
  }

  // Wraps the value as {"data": value}, the envelope that the check's answer is expected to use.
  void answerData(const Value& data) { answer(*platform::Json::write(Value(platform::Dictionary{{"data", data}}))); }

  // Later downloads stream in pieces of `piece` bytes; the default is 16384.
  void serveBundle(const std::string& bytes, size_t piece = 16384) {
    std::lock_guard<std::mutex> lock(mutex_);
    bundleBytes_ = bytes;
    piece_ = piece;
  }

  // Serves `archive` encrypted with `initKey` and answers with an update to it.
  Value offerUpdate(const std::string& archive, const std::string& initKey = "k3y-0815",
                    const std::string& fileVersion = "2.0") {
    // The digest in the answer is taken over the encrypted bytes as served, not over the archive.
    const std::string encrypted = encryptArchive(archive, initKey);
    serveBundle(encrypted);
    // The answer data is returned so that tests can compare it with the version file and with
    // fileObj().
    Value data(platform::Dictionary{{"isUpdate", true},
                                    {"fileUrl", bundleUrl()},
                                    {"fileMd5", md5Hex(encrypted)},
                                    {"initKey", initKey},
                                    {"fileVersion", fileVersion}});
    answerData(data);
    return data;
  }

  // Every call writes the same path under the root, replacing the previous archive, and returns
  // its bytes.
  std::string makeArchive(const std::vector<ZipEntry>& entries) {
    const std::string path = root_.path() + "/archive.zip";
    EXPECT_TRUE(updatetest::writeZip(path, entries));
    return readFile(path);
  }

  std::string bundleArchive() {
    return makeArchive({{"main.jsbundle", "console.log('v2');"}, {"assets/img/new.png", "new image"}});
  }

  // The check has ended once the updater is no longer loading and the last code is one that ends
  // it. In these tests that is 0 for no update, 5 for a failed download, 6 for a failed final
  // decrypt step, 8 for a failed unpacking and 9 for a finished unpacking.
  bool updateEnded() const {
    const auto codes = delegate_.codes();
    if (codes.empty() || updater_.isLoading()) return false;
    const int last = codes.back();
    return last == 0 || last == 5 || last == 6 || last == 8 || last == 9;
  }

  // After the end, runPending drains main-loop work that is still queued, so that no late item of
  // this check runs during the next one.
  std::vector<int> runCheck() {
    delegate_.clear();
    updater_.checkUpdate();
    EXPECT_TRUE(platform::RunLoop::main().runUntil([this] { return updateEnded(); }, kTimeout));
    platform::RunLoop::main().runPending();
    return delegate_.codes();
  }

  // Codes 1, 4, 5, 6, 8 and 9 come on the main thread; 0, 2 and 3 on the
  // check's URL session queue.
  void expectCodesOnTheirThreads() {
    // Code 1, and any code of 4 or more, must come on the main thread; 0, 2 and 3 must not.
    for (const Report& report : delegate_.reports()) {
      SCOPED_TRACE("code " + std::to_string(report.code));
      const bool main = report.code == 1 || report.code >= 4;
      EXPECT_EQ(report.onMainThread, main);
    }
  }

  // Returns a copy made under the lock, because the server's handler threads append to it.
  std::vector<std::string> checkRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return checkRequests_;
  }

  // Every item in the cache folder, by name.
  std::vector<std::string> cacheEntries() const {
    // A missing folder gives the same empty list as an empty one. The names are sorted so
    // comparisons do not depend on directory order.
    std::vector<std::string> names;
    if (!fs::exists(cache_)) return names;
    for (const auto& entry : fs::directory_iterator(cache_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Leaves a version file as an earlier update would, so that tests can check that a failed update
  // keeps it.
  void writeVersionFileForTest(const std::string& text) {
    fs::create_directories(cache_);
    writeFile(cacheItem("version"), text);
  }

  // The cast to unsigned char is needed because std::toupper on a negative char is undefined.
  static std::string upperCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  }

  // Members are destroyed in reverse order, so updater_ goes before the delegate_ it points to,
  // and the server stops before the temporary root is removed.
  testsupport::TempDeviceRoot root_;
  testsupport::LocalServer server_;
  std::string appBundle_;
  std::string cache_;
  RecordingDelegate delegate_;
  XQUpdateUtils updater_;

  // Guards every field below, which the test thread and the server's handler threads share.
  std::mutex mutex_;
  // With nothing set, every check is told that there is no update.
  std::string answer_ = R"({"data":{"isUpdate":false}})";
  int answerStatus_ = 200;
  std::string answerType_ = "application/json";
  std::string bundleBytes_;
  size_t piece_ = 16384;
  // Null unless a test sets one. Handlers copy the pointer, so a test can reset its own pointer
  // before opening the gate it still holds.
  std::shared_ptr<Gate> answerGate_;
  std::shared_ptr<Gate> bundleGate_;
  std::vector<std::string> checkRequests_;
};

using Codes = std::vector<int>;

// With no version file the para claims fileVersion "1.0". The password comes from Settings.json,
// and the bundle identifier and app version come from Info.json.
TEST_F(XQUpdateUtilsUpdateTest, NoUpdateSendsTheCheckInTheEnvelope) {
  EXPECT_EQ(runCheck(), (Codes{1, 0}));
  expectCodesOnTheirThreads();
  ASSERT_EQ(checkRequests().size(), 1u);
  const Value request = *platform::Json::parse(checkRequests()[0]);
  EXPECT_EQ(request["password"].text(), "7ac41e05");
  EXPECT_EQ(request["version"].text(), "1.0");
  EXPECT_EQ(request["timestamp"].text(), "2853121922");
  const Value& interface = request["interface"];
  EXPECT_EQ(interface["interfaceName"].text(), "Corvana_GetAppUpdateFile");
  EXPECT_EQ(interface["para"], Value(platform::Dictionary{{"bundleId", "com.zandorveth.Brookmesh"},
                                                          {"appVersion", "2.3.1"},
                                                          {"platform", "ios"},
                                                          {"fileVersion", "1.0"}}));
}

// Malformed, negative or error answers all end like "no update": {1, 0}, nothing kept in fileObj()
// and nothing written to the cache. A numeric isUpdate of 0 and an array at the top level both
// count as no update.
TEST_F(XQUpdateUtilsUpdateTest, AnswersWithoutAnUpdateEndTheCheck) {
  struct Case {
    const char* name;
    std::string body;
    int status;
    const char* type;
  };
  const Case cases[] = {
      {"not JSON", "{\"data\":", 200, "application/json"},
      {"data null", R"({"data":null})", 200, "application/json"},
      {"no data", R"({"code":"0000"})", 200, "application/json"},
      {"isUpdate absent", R"({"data":{"fileUrl":"http://127.0.0.1:1/x"}})", 200, "application/json"},
      {"isUpdate zero", R"({"data":{"isUpdate":0}})", 200, "application/json"},
      {"data a text", R"({"data":"yes"})", 200, "application/json"},
      {"an array", R"([{"data":{"isUpdate":true}}])", 200, "application/json"},
      {"HTML error page", "<html><body>502 Bad Gateway</body></html>", 502, "text/html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer(c.body, c.status, c.type);
    EXPECT_EQ(runCheck(), (Codes{1, 0}));
    expectCodesOnTheirThreads();
  }
  EXPECT_TRUE(updater_.fileObj().isNull());
  EXPECT_EQ(cacheEntries(), std::vector<std::string>{});
}

// A refused connection is reported with 0, the same as an answer without an update.
TEST_F(XQUpdateUtilsUpdateTest, UnreachableServerEndsTheCheck) {
  server_.stop();
  EXPECT_EQ(runCheck(), (Codes{1, 0}));
  expectCodesOnTheirThreads();
}

// A full update: the existing assets must stay untouched while the new ones wait beside the
// bundle, until a later transfer merges them.
TEST_F(XQUpdateUtilsUpdateTest, UpdateIsDownloadedVerifiedAndUnpacked) {
  fs::create_directories(cacheItem("assets/img"));
  writeFile(cacheItem("assets/img/old.png"), "old image");
  writeFile(cacheItem("assets/img/new.png"), "replaced");
  const Value data = offerUpdate(bundleArchive(), "k3y-0815", "2.0");

  EXPECT_EQ(runCheck(), (Codes{1, 2, 3, 4, 9}));
  expectCodesOnTheirThreads();
  EXPECT_EQ(readFile(cacheItem("main.jsbundle")), "console.log('v2');");
  // The assets of the bundle in use stay as they are until the next launch.
  EXPECT_EQ(readFile(cacheItem("assets/img/new.png")), "replaced");
  EXPECT_EQ(readFile(cacheItem("main.jsbundle.assets/img/new.png")), "new image");
  // The version file holds the whole answer data, not just fileVersion.
  EXPECT_EQ(*platform::Json::parse(readFile(cacheItem("version"))), data);
  EXPECT_EQ(XQUpdateUtils::bundleVersion(), "2.0");
  EXPECT_EQ(updater_.fileObj(), data);
  // The temporary files and the unpacking's staging folder are gone.
  EXPECT_EQ(cacheEntries(), (std::vector<std::string>{"assets", "main.jsbundle", "main.jsbundle.assets", "version"}));

  // The next check claims the new version; the next launch applies the bundle.
  answer(R"({"data":{"isUpdate":false}})");
  EXPECT_EQ(runCheck(), (Codes{1, 0}));
  // The second check claims "2.0", which is read from the version file that the update wrote.
  EXPECT_EQ((*platform::Json::parse(checkRequests().back()))["interface"]["para"]["fileVersion"].text(), "2.0");
  // transfer merges main.jsbundle.assets into assets, so new.png is replaced and old.png stays. It
  // then renames main.jsbundle to index.ios.bundle.
  EXPECT_EQ(updater_.transfer(), cacheItem("index.ios.bundle"));
  EXPECT_EQ(readFile(cacheItem("assets/img/new.png")), "new image");
  EXPECT_EQ(readFile(cacheItem("assets/img/old.png")), "old image");
  EXPECT_EQ(cacheEntries(), (std::vector<std::string>{"assets", "index.ios.bundle", "version"}));
}

// The served bytes are cut into pieces of several sizes; the decrypted temporary file must come
// out identical each time.
TEST_F(XQUpdateUtilsUpdateTest, DecryptedFileDoesNotDependOnChunkBoundaries) {
  std::string big;
  // Appends multiples of 7919 with commas until the text reaches 300000 bytes.
  for (int i = 0; big.size() < 300000; ++i) big += std::to_string(i * 7919) + ",";
  // "tail" makes the length not a multiple of 16. The decrypted file is compared with
  // updatetest::padded(archive), so it is expected to keep the padding that the encryption added.
  const std::string archive = makeArchive({{"main.jsbundle", big}}) + "tail";  // not a multiple of 16
  const std::string padded = updatetest::padded(archive);
  std::string decrypted;
  delegate_.onCode = [&](int code) {
    // Read on code 4, before the unpacking's cleanup removes the temporary files.
    if (code == 4) decrypted = readFile(updater_.decryptTmpPath());
  };
  // 7 bytes is less than one block, 4099 is not a multiple of 16, and 1 MiB sends the whole body
  // in one piece.
  for (size_t piece : {size_t(1000), size_t(7), size_t(4099), size_t(65536), size_t(1) << 20}) {
    SCOPED_TRACE(piece);
    offerUpdate(archive);
    // The same archive is served again with this loop's piece size. The digest from offerUpdate
    // still matches because the test expects the same bytes for the same archive and key.
    serveBundle(encryptArchive(archive, "k3y-0815"), piece);
    decrypted.clear();
    EXPECT_EQ(runCheck(), (Codes{1, 2, 3, 4, 9}));
    EXPECT_EQ(decrypted, padded);
    EXPECT_EQ(readFile(cacheItem("main.jsbundle")), big);
  }
}

// The transfer's callbacks fed by hand, so that the chunk boundaries are
// exactly the ones given.
TEST_F(XQUpdateUtilsUpdateTest, ChunksCutAnywhereDecryptToTheArchive) {
  const std::string archive = bundleArchive();
  const std::string encrypted = encryptArchive(archive, "k3y-0815");
  std::string decrypted;
  delegate_.onCode = [&](int code) {
    if (code == 4) decrypted = readFile(updater_.decryptTmpPath());
  };
  const std::vector<std::vector<size_t>> cuts = {{1, 15, 17, 33}, {7, 7, 7, 7, 7}, {16, 16, 5}, {encrypted.size()}};
  for (const auto& sizes : cuts) {
    SCOPED_TRACE(sizes.size());
    delegate_.clear();
    // The state a check would set from the answer is set by hand. setOriginalDecryptMd5 is given
    // the key that the archive was encrypted with.
    updater_.setFileObj(Value(platform::Dictionary{{"fileVersion", "2.0"}}));
    updater_.setOriginalMd5(md5Hex(encrypted));
    updater_.setOriginalDecryptMd5("k3y-0815");
    updater_.initDownloadPath();
    auto connection = std::make_shared<platform::URLConnection>(platform::URLRequest{}, &updater_);
    updater_.setConn(connection);
    // The response callback comes first. The test without a response shows that skipping it makes
    // the final step fail.
    updater_.connectionDidReceiveResponse(*connection, platform::HTTPURLResponse{});
    size_t offset = 0;
    for (size_t i = 0; offset < encrypted.size(); ++i) {
      // Clamped to what remains, so the last chunk never reads past the end.
      const size_t size = std::min(i < sizes.size() ? sizes[i] : 4000, encrypted.size() - offset);
      updater_.connectionDidReceiveData(*connection, platform::Bytes(encrypted.begin() + offset,
                                                                     encrypted.begin() + offset + size));
      offset += size;
    }
    updater_.connectionDidFinishLoading(*connection);
    ASSERT_TRUE(platform::RunLoop::main().runUntil([this] { return updateEnded(); }, kTimeout));
    // Only 4 and 9 arrive, because no check ran and so codes 1 to 3 were never sent.
    EXPECT_EQ(delegate_.codes(), (Codes{4, 9}));
    EXPECT_EQ(decrypted, updatetest::padded(archive));
    EXPECT_EQ(readFile(cacheItem("main.jsbundle")), "console.log('v2');");
  }
}

// Finishing without a response reports 6 and logs the final step's failure. The loading flag is
// cleared and no file is left in the cache.
TEST_F(XQUpdateUtilsUpdateTest, TransferWithoutCryptorEndsLikeAFailedFinalStep) {
  updater_.setOriginalMd5(md5Hex(""));
  updater_.initDownloadPath();
  auto connection = std::make_shared<platform::URLConnection>(platform::URLRequest{}, &updater_);
  updater_.setConn(connection);
  testsupport::LogCapture log;
  updater_.connectionDidFinishLoading(*connection);  // no response came: no cryptor was made
  EXPECT_EQ(delegate_.codes(), (Codes{6}));
  EXPECT_TRUE(log.contains("CCCryptorFinal failed:"));
  EXPECT_FALSE(updater_.isLoading());
  EXPECT_EQ(cacheEntries(), std::vector<std::string>{});
}

// The entry's text must appear as written in the archive bytes for find to reach it. The damaged
// CRC makes extraction fail partway: 8, nothing waiting and the old version kept.
TEST_F(XQUpdateUtilsUpdateTest, ExtractionFailingHalfWayLeavesNothingWaiting) {
  writeVersionFileForTest(R"({"fileVersion":"1.5"})");
  const std::string path = root_.path() + "/stored.zip";
  ASSERT_TRUE(updatetest::writeZip(
      path, {{"main.jsbundle", "bundle"}, {"assets/a.png", "image bytes that get damaged"}}, 0));
  std::string archive = readFile(path);
  archive[archive.find("damaged")] = 'D';  // the entry's CRC no longer matches
  offerUpdate(archive);
  EXPECT_EQ(runCheck(), (Codes{1, 2, 3, 4, 8}));
  EXPECT_FALSE(XQUpdateUtils::needToUpgrade());
  EXPECT_EQ(cacheEntries(), std::vector<std::string>{"version"});
  EXPECT_EQ(XQUpdateUtils::bundleVersion(), "1.5");
}

// Each case ends after code 2 with 0, before any download. The cases cover an address that is
// empty, absent, a number or relative, and digests that are empty, absent, a path, 31 or 33
// characters long, or hold a slash.
TEST_F(XQUpdateUtilsUpdateTest, UnusableAddressOrDigestEndsBeforeTheDownload) {
  struct Case {
    const char* name;
    Value fileUrl;
    Value fileMd5;
  };
  const std::string goodMd5 = md5Hex("whatever");
  const Case cases[] = {
      {"empty address", "", goodMd5},
      {"no address", Value(), goodMd5},
      {"address a number", 42, goodMd5},
      {"not a URL", "bundle.bin", goodMd5},
      {"digest a path", "http://127.0.0.1:1/b", "../../x"},
      {"digest empty", "http://127.0.0.1:1/b", ""},
      {"digest absent", "http://127.0.0.1:1/b", Value()},
      {"digest shortened", "http://127.0.0.1:1/b", goodMd5.substr(0, 31)},
      {"digest too long", "http://127.0.0.1:1/b", goodMd5 + "0"},
      {"digest with a slash", "http://127.0.0.1:1/b", goodMd5.substr(0, 31) + "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answerData(Value(platform::Dictionary{
        {"isUpdate", true}, {"fileUrl", c.fileUrl}, {"fileMd5", c.fileMd5}, {"initKey", "k"}}));
    EXPECT_EQ(runCheck(), (Codes{1, 2, 0}));
    expectCodesOnTheirThreads();
    EXPECT_EQ(cacheEntries(), std::vector<std::string>{});
  }
  // Temporary download files end in "_crypt" (see isDebris). A digest of "../../x" must not put
  // such a file beside the cache or higher up.
  EXPECT_FALSE(fs::exists(platform::Container::cachesPath() + "/x_crypt"));
  EXPECT_FALSE(fs::exists(root_.path() + "/x_crypt"));
}

// Each failed download reports 5, or 6 for the error page. Only the earlier version file stays in
// the cache.
TEST_F(XQUpdateUtilsUpdateTest, FailedDownloadsEndWithFiveAndKeepTheVersion) {
  writeVersionFileForTest(R"({"fileVersion":"1.5"})");
  const std::string archive = bundleArchive();
  const std::string encrypted = encryptArchive(archive, "k3y-0815");
  struct Case {
    const char* name;
    std::string fileUrl;
    std::string fileMd5;
  };
  // The upper-case digest counts as wrong, so the digest comparison is case-sensitive.
  const Case cases[] = {
      {"connection refused", "http://127.0.0.1:1/bundle.bin", md5Hex(encrypted)},
      {"wrong digest", bundleUrl(), md5Hex(encrypted + "x")},
      {"upper-case digest", bundleUrl(), upperCase(md5Hex(encrypted))},
      {"error page", server_.url() + "/missing.bin", md5Hex(encrypted)},
  };
  serveBundle(encrypted);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answerData(Value(platform::Dictionary{
        {"isUpdate", true}, {"fileUrl", c.fileUrl}, {"fileMd5", c.fileMd5}, {"initKey", "k3y-0815"}}));
    const Codes codes = runCheck();
    // An error page whose length is not whole blocks fails at the final step.
    EXPECT_TRUE(codes == (Codes{1, 2, 3, 5}) || (std::string(c.name) == "error page" && codes == Codes{1, 2, 3, 6}));
    expectCodesOnTheirThreads();
    EXPECT_EQ(cacheEntries(), std::vector<std::string>{"version"});
    EXPECT_EQ(XQUpdateUtils::bundleVersion(), "1.5");
  }
}

TEST_F(XQUpdateUtilsUpdateTest, LengthNotWholeBlocksFailsAtTheFinalStep) {
  offerUpdate(bundleArchive());
  // Dropping the first five bytes leaves a length that is not whole 16-byte blocks. The answer's
  // digest is of these bytes, so the check passes and the decryption's final step fails.
  const std::string truncated = encryptArchive(bundleArchive(), "k3y-0815").substr(5);
  serveBundle(truncated);
  Value data = updater_.fileObj();
  answerData(Value(platform::Dictionary{
      {"isUpdate", true}, {"fileUrl", bundleUrl()}, {"fileMd5", md5Hex(truncated)}, {"initKey", "k3y-0815"}}));
  testsupport::LogCapture log;
  EXPECT_EQ(runCheck(), (Codes{1, 2, 3, 6}));
  expectCodesOnTheirThreads();
  EXPECT_TRUE(log.contains("CCCryptorFinal failed:"));
  EXPECT_EQ(cacheEntries(), std::vector<std::string>{});
}

// The digest covers the encrypted bytes, so a wrong key passes it. The test expects decryption to
// finish (4) and unpacking to fail (8).
TEST_F(XQUpdateUtilsUpdateTest, WrongKeyPassesTheDigestAndFailsTheUnpacking) {
  writeVersionFileForTest(R"({"fileVersion":"1.5"})");
  const std::string archive = bundleArchive();
  const std::string encrypted = encryptArchive(archive, "the server's key");
  serveBundle(encrypted);
  answerData(Value(platform::Dictionary{{"isUpdate", true},
                                        {"fileUrl", bundleUrl()},
                                        {"fileMd5", md5Hex(encrypted)},
                                        {"initKey", "another key"},
                                        {"fileVersion", "2.0"}}));
  EXPECT_EQ(runCheck(), (Codes{1, 2, 3, 4, 8}));
  expectCodesOnTheirThreads();
  EXPECT_EQ(XQUpdateUtils::bundleVersion(), "1.5");
  EXPECT_FALSE(XQUpdateUtils::needToUpgrade());
  EXPECT_EQ(cacheEntries(), std::vector<std::string>{"version"});
}

// Entries that try to write outside the cache: through "..", through a deeper "..", by an absolute
// path, or through a symbolic link made by an earlier entry. Each must fail with 8 and write
// nothing outside.
TEST_F(XQUpdateUtilsUpdateTest, ArchiveWithAnEntryOutsideTheCacheWritesNothing) {
  writeVersionFileForTest(R"({"fileVersion":"1.5"})");
  const std::string caches = platform::Container::cachesPath();
  const std::string outside = caches + "/escaped.txt";
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;
  };
  const Case cases[] = {
      {"parent folder", {{"../escaped.txt", "out"}}},
      {"deeper parent", {{"assets/../../escaped.txt", "out"}}},
      {"absolute path", {{outside, "out"}}},
      {"symbolic link", {{"assets/link", caches, true}, {"assets/link/escaped.txt", "out"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case also carries a valid bundle and asset, so the failure can come only from the
    // escaping entry.
    std::vector<ZipEntry> entries = {{"main.jsbundle", "bundle"}, {"assets/a.png", "a"}};
    entries.insert(entries.end(), c.entries.begin(), c.entries.end());
    offerUpdate(makeArchive(entries));
    EXPECT_EQ(runCheck(), (Codes{1, 2, 3, 4, 8}));
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_FALSE(XQUpdateUtils::needToUpgrade());
    EXPECT_EQ(cacheEntries(), std::vector<std::string>{"version"});
    EXPECT_EQ(XQUpdateUtils::bundleVersion(), "1.5");
  }
}

TEST_F(XQUpdateUtilsUpdateTest, SecondCheckWhileBusyIsRefused) {
  testsupport::LogCapture log;
  // Holds the interface handler, so the first check stays busy while the second is tried.
  answerGate_ = std::make_shared<Gate>();
  delegate_.clear();
  updater_.checkUpdate();
  // Refused: only one code 1, one "is checking" log line, and later one request at the server.
  updater_.checkUpdate();
  EXPECT_EQ(delegate_.codes(), (Codes{1}));
  EXPECT_EQ(log.count("is checking"), 1);
  answerGate_->open();
  ASSERT_TRUE(platform::RunLoop::main().runUntil([this] { return updateEnded(); }, kTimeout));
  EXPECT_EQ(delegate_.codes(), (Codes{1, 0}));
  EXPECT_EQ(checkRequests().size(), 1u);
}

TEST_F(XQUpdateUtilsUpdateTest, StopLoadingDuringTheDownloadIsSilentAndCleansUp) {
  // 2 MiB with every 97th byte changed, large enough to be stopped at the half-way gate.
  std::string big(2 << 20, 'b');
  for (size_t i = 0; i < big.size(); i += 97) big[i] = static_cast<char>(i);
  offerUpdate(makeArchive({{"main.jsbundle", big}}));
  bundleGate_ = std::make_shared<Gate>();
  delegate_.clear();
  updater_.checkUpdate();
  auto gate = bundleGate_;
  // The bundle handler has reached the gate, so the check has sent 1, 2 and 3 and the download is
  // under way.
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return gate->isWaiting(); }, kTimeout));
  EXPECT_EQ(delegate_.codes(), (Codes{1, 2, 3}));
  // Stopping sends no code and clears the loading flag at once.
  updater_.stopLoading();
  EXPECT_FALSE(updater_.isLoading());
  // Opened after the stop so that the handler thread can finish; the pointer is then dropped so
  // that later downloads are not held.
  gate->open();
  bundleGate_.reset();

  // A fresh check runs on its own, and nothing of the stopped one turns up.
  answer(R"({"data":{"isUpdate":false}})");
  EXPECT_EQ(runCheck(), (Codes{1, 0}));
  EXPECT_EQ(cacheEntries(), std::vector<std::string>{});
}

// A check stopped while its answer is held must drop that answer when it arrives. The next check
// must still run the full update, and the server must see two requests.
TEST_F(XQUpdateUtilsUpdateTest, StopLoadingDuringTheCheckDropsItsAnswer) {
  offerUpdate(bundleArchive());
  answerGate_ = std::make_shared<Gate>();
  delegate_.clear();
  updater_.checkUpdate();
  auto gate = answerGate_;
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return gate->isWaiting(); }, kTimeout));
  updater_.stopLoading();
  // Reset before opening, so the next check's request is not held at a gate.
  answerGate_.reset();
  gate->open();

  // The next check starts afresh, and its codes are the only ones after 1.
  EXPECT_EQ(runCheck(), (Codes{1, 2, 3, 4, 9}));
  EXPECT_EQ(checkRequests().size(), 2u);
}

// A delegate that overrides nothing, and then no delegate at all, must not stop an update. The
// first check still leaves a bundle waiting, and the second still ends.
TEST_F(XQUpdateUtilsUpdateTest, DelegateWithoutMethodsIsNotNeeded) {
  XQUpdateDelegate silent;
  updater_.setDelegate(&silent);
  offerUpdate(bundleArchive());
  updater_.checkUpdate();
  EXPECT_TRUE(platform::RunLoop::main().runUntil(
      [this] { return !updater_.isLoading() && XQUpdateUtils::needToUpgrade(); }, kTimeout));
  updater_.setDelegate(nullptr);
  updater_.checkUpdate();
  EXPECT_TRUE(platform::RunLoop::main().runUntil([this] { return !updater_.isLoading(); }, kTimeout));
}

// clean with no transfer open sends no code and leaves the updater not loading.
TEST_F(XQUpdateUtilsUpdateTest, CleanWithNothingOpenOnlyClearsTheFlag) {
  updater_.clean();
  EXPECT_FALSE(updater_.isLoading());
  EXPECT_EQ(delegate_.codes(), Codes{});
}

}  // namespace
