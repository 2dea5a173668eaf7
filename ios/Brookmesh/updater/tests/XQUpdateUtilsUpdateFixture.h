// The fixture of the updater's end-to-end tests: a temporary device root with
// an app bundle, and a local interface server that answers the check and
// serves the encrypted archive (with a length, or chunked without one). The
// delegate records each result code with the thread it came on.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>

#include "updater/XQUpdateUtils.h"
#include "XQUpdateUtilsTestSupport.h"
#include "foundation/Bundle.h"
#include "foundation/Container.h"
#include "foundation/Json.h"
#include "foundation/RunLoop.h"
#include "foundation/Settings.h"
#include "testsupport/LocalServer.h"
#include "testsupport/TempDeviceRoot.h"

namespace updatetest {

namespace fs = std::filesystem;
using platform::Value;

// The limit handed to every runUntil() wait in these tests, and to TearDown's wait for the updater
// to go idle.
constexpr double kTimeout = 60;
// The limits of the test app's settings: small, so that archives beyond them
// are quick to make.
constexpr uint64_t kMaxDownloadBytes = 4 << 20;
// 8 << 20 is 8388608 bytes, twice the download limit of 4 << 20 = 4194304; both are written into
// Settings.json in SetUp, as is the entry limit below.
constexpr uint64_t kMaxUnpackedBytes = 8 << 20;
constexpr uint64_t kMaxEntries = 100;

// One delegate call: its code, and whether it ran on the main run loop's thread;
// expectCodesOnTheirThreads() checks the second against the first.
struct Report {
  int code;
  bool onMainThread;
};

// Collects every code passed to updateCheckResult(); the updater's threads write while the test
// thread reads, so every access to reports_ goes through mutex_.
class RecordingDelegate : public XQUpdateDelegate {
 public:
  void updateCheckResult(int code) override {
    // onCode runs before the lock is taken, so a hook may call reports() or codes() without
    // locking the same non-recursive mutex twice; DecryptedFileDoesNotDependOnChunkBoundaries uses
    // it to read the decrypted file at code 4.
    if (onCode) onCode(code);
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.push_back({code, platform::RunLoop::main().isCurrent()});
  }

  // Returns a copy, so callers iterate without holding the lock while reports keep arriving.
  std::vector<Report> reports() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }

  std::vector<int> codes() const {
    std::vector<int> codes;
    for (const Report& report : reports()) codes.push_back(report.code);
    return codes;
  }

  bool has(int code) const {
    const auto all = codes();
    return std::find(all.begin(), all.end(), code) != all.end();
  }

  // runCheck() calls this first, so the codes it returns belong to that one check.
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.clear();
  }

  // Called on the thread of the code, before it is recorded.
  std::function<void(int)> onCode;

 private:
  mutable std::mutex mutex_;
  std::vector<Report> reports_;
};

// Holds a server handler until the test lets it go.
class Gate {
 public:
  // Marks the handler as waiting before blocking, so a test polling isWaiting() learns the server
  // has reached the gate; returns at once when the gate is already open.
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    waiting_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
  }
  // Stays true after the first wait(), also once the gate has been opened.
  bool isWaiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_;
  }
  // open_ is never reset, so an opened gate lets every later wait() through; tests make a new Gate
  // for each hold.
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

// Each test gets a fresh device root, server and updater; the handlers set up in SetUp run on the
// server's threads and read the answer and bundle fields below under mutex_ while the test changes
// them.
class XQUpdateUtilsUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.server().Post("/interface.php", [this](const httplib::Request& request, httplib::Response& response) {
      // The gate and hostile answer are copied and the lock dropped before waiting, so the test
      // thread can still call answer(), checkRequests() or reset answerGate_ while this handler is
      // held; the shared_ptr copy keeps the Gate alive after such a reset.
      std::unique_lock<std::mutex> lock(mutex_);
      checkRequests_.push_back(request.body);
      auto gate = answerGate_;
      auto hostile = hostileAnswer_;
      lock.unlock();
      if (gate) gate->wait();
      if (hostile) return hostile(request, response);
      // Locked again only to read the answer, which the test may have changed while the handler
      // waited.
      lock.lock();
      response.status = answerStatus_;
      response.set_content(answer_, answerType_.c_str());
    });
    server_.server().Get("/bundle.bin", [this](const httplib::Request&, httplib::Response& response) {
      std::lock_guard<std::mutex> lock(mutex_);
      // The body is copied now, so a serveBundle() during a download does not change the bytes
      // already being sent.
      const std::string body = bundleBytes_;
      // A piece of 0 is raised to 1, so each call of the provider writes at least one byte.
      const size_t piece = std::max<size_t>(piece_, 1);
      auto gate = bundleGate_;
      // Sent with a Content-Length of body.size(); each call writes at most `piece` bytes from the
      // offset httplib passes. With piece 16 and a 1000-byte body, calls at offsets 0 to 496 pass,
      // and the one at 512, the first at or past 500, blocks on the gate.
      response.set_content_provider(body.size(), "application/octet-stream",
                                    [body, piece, gate](size_t offset, size_t, httplib::DataSink& sink) {
                                      // Half-way through, a gated download waits for the test.
                                      if (gate && offset >= body.size() / 2) gate->wait();
                                      sink.write(body.data() + offset, std::min(piece, body.size() - offset));
                                      return true;
                                    });
    });
    // The same bytes without a Content-Length.
    server_.server().Get("/bundle-chunked.bin", [this](const httplib::Request&, httplib::Response& response) {
      std::lock_guard<std::mutex> lock(mutex_);
      const std::string body = bundleBytes_;
      const size_t piece = std::max<size_t>(piece_, 1);
      // With no length known up front, the lambda keeps its own offset, ends the stream with
      // sink.done() once every byte is sent, and returns false to abort when a write fails.
      response.set_chunked_content_provider("application/octet-stream",
                                            [body, piece, offset = size_t(0)](size_t, httplib::DataSink& sink) mutable {
                                              if (offset >= body.size()) {
                                                sink.done();
                                                return true;
                                              }
                                              const size_t length = std::min(piece, body.size() - offset);
                                              if (!sink.write(body.data() + offset, length)) return false;
                                              offset += length;
                                              return true;
                                            });
    });
    // Whatever a test wants served besides the check and the bundle.
    server_.server().Get(R"(/custom/.*)", [this](const httplib::Request& request, httplib::Response& response) {
      std::unique_lock<std::mutex> lock(mutex_);
      // Each path is recorded before the route runs, even when no route is set.
      customRequests_.push_back(request.path);
      auto route = customRoute_;
      lock.unlock();
      if (route) route(request, response);
    });
    server_.start();

    // A small app bundle: an image, an Info.json whose identifier and short version the check
    // sends as bundleId and appVersion, and a Settings.json pointing the interface server at this
    // fixture's local server.
    appBundle_ = root_.path() + "/Brookmesh.app";
    fs::create_directories(appBundle_ + "/assets");
    writeFile(appBundle_ + "/assets/app.png", "app image");
    writeFile(appBundle_ + "/Info.json",
              R"({"CFBundleIdentifier":"com.zandorveth.Brookmesh","CFBundleShortVersionString":"2.3.1"})");
    // downloadKeyPrefix equals kKeyPrefix, which encryptArchive() uses by default, so archives
    // encrypted here decrypt with the key the updater derives from the answered initKey.
    writeFile(appBundle_ + "/Settings.json",
              R"({"interfaceServer":")" + server_.url() +
                  R"(","interfacePassword":"7ac41e05","downloadKeyPrefix":"zavadid@",)"
                  R"("maxBundleDownloadBytes":)" + std::to_string(kMaxDownloadBytes) +
                  R"(,"maxBundleUnpackedBytes":)" + std::to_string(kMaxUnpackedBytes) +
                  R"(,"maxBundleEntries":)" + std::to_string(kMaxEntries) + "}");
    platform::Bundle::setMain(appBundle_);
    platform::Settings::reset();
    // Not created here, so a test that writes nothing finds the folder absent, which
    // folderEntries() reports as empty.
    cache_ = platform::Container::cachesPath() + "/XQJsCache";
    updater_.setDelegate(&delegate_);
  }

  void TearDown() override {
    // Gives any check or download still running up to kTimeout to finish before the fixture's
    // members go away, then unsets the main bundle for the next test.
    platform::RunLoop::main().runUntil([this] { return !updater_.isLoading(); }, kTimeout);
    platform::Bundle::setMain("");
  }

  std::string cacheItem(const std::string& name) const { return cache_ + "/" + name; }
  std::string bundleUrl() const { return server_.url() + "/bundle.bin"; }
  std::string chunkedBundleUrl() const { return server_.url() + "/bundle-chunked.bin"; }

  void answer(const std::string& body, int status = 200, const std::string& type = "application/json") {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = body;
    answerStatus_ = status;
    answerType_ = type;
  }

  // Wraps `data` as {"data": data}, the shape the updater reads from the check's answer.
  void answerData(const Value& data) { answer(*platform::Json::write(Value(platform::Dictionary{{"data", data}}))); }

  // Smaller pieces split the download into more calls of the content provider.
  void serveBundle(const std::string& bytes, size_t piece = 16384) {
    std::lock_guard<std::mutex> lock(mutex_);
    bundleBytes_ = bytes;
    piece_ = piece;
  }

  // Serves `archive` encrypted with `initKey` and answers with an update to it.
  Value offerUpdate(const std::string& archive, const std::string& initKey = "k3y-0815",
                    const std::string& fileVersion = "2.0") {
    // The encrypted bytes, not the archive, are what is served and what offerDownload() takes the
    // MD5 of.
    return offerDownload(encryptArchive(archive, initKey), bundleUrl(), initKey, fileVersion);
  }

  // Serves `bytes` as they are at `url` and answers with an update to them.
  Value offerDownload(const std::string& bytes, const std::string& url, const std::string& initKey = "k3y-0815",
                      const std::string& fileVersion = "2.0") {
    serveBundle(bytes);
    // The same dictionary is answered and returned, so tests can compare it with fileObj() and the
    // version file, both of which hold this data after a successful update.
    Value data(platform::Dictionary{{"isUpdate", true},
                                    {"fileUrl", url},
                                    {"fileMd5", md5Hex(bytes)},
                                    {"initKey", initKey},
                                    {"fileVersion", fileVersion}});
    answerData(data);
    return data;
  }

  std::string makeArchive(const std::vector<ZipEntry>& entries) {
    // Every call writes the same archive.zip, so each result is read before the next call.
    const std::string path = root_.path() + "/archive.zip";
    EXPECT_TRUE(updatetest::writeZip(path, entries));
    return readFile(path);
  }

  std::string bundleArchive() {
    return makeArchive({{"main.jsbundle", "console.log('v2');"}, {"assets/img/new.png", "new image"}});
  }

  // True only once the updater is idle and the last code ends an update: 0 without one, 5, 6 and 8
  // on failure, 9 on success; codes 1 to 4 are steps in between.
  bool updateEnded() const {
    const auto codes = delegate_.codes();
    if (codes.empty() || updater_.isLoading()) return false;
    const int last = codes.back();
    return last == 0 || last == 5 || last == 6 || last == 8 || last == 9;
  }

  std::vector<int> runCheck() {
    delegate_.clear();
    updater_.checkUpdate();
    // On a timeout the test fails, but the codes recorded so far are still returned.
    EXPECT_TRUE(platform::RunLoop::main().runUntil([this] { return updateEnded(); }, kTimeout));
    // Runs work still queued on the main run loop, so reports the ended check queued there are
    // recorded before the codes are read.
    platform::RunLoop::main().runPending();
    return delegate_.codes();
  }

  // Codes 1, 4, 5, 6, 8 and 9 come on the main thread; 0, 2 and 3 on the
  // check's URL session queue.
  void expectCodesOnTheirThreads() {
    for (const Report& report : delegate_.reports()) {
      SCOPED_TRACE("code " + std::to_string(report.code));
      // Any code of 4 or more counts as main-thread here, so a code 7 would be expected there too.
      const bool main = report.code == 1 || report.code >= 4;
      EXPECT_EQ(report.onMainThread, main);
    }
  }

  std::vector<std::string> checkRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return checkRequests_;
  }

  // Every item in the cache folder, by name.
  std::vector<std::string> cacheEntries() const { return folderEntries(cache_); }

  // Makes the cache folder first when it is absent; tests pass JSON whose fileVersion
  // bundleVersion() then reports.
  void writeVersionFileForTest(const std::string& text) { writeFileMakingFolders(cacheItem("version"), text); }

  // A cache folder holding only a cached bundle in use, with its assets, and
  // the version it came with.
  void installBundleInUse() {
    // Starts from an emptied cache, so only the three items below exist.
    fs::remove_all(cache_);
    fs::create_directories(cacheItem("assets"));
    writeFile(cacheItem("assets/app.png"), "image in use");
    writeFile(cacheItem("index.ios.bundle"), "bundle in use");
    writeVersionFileForTest(R"({"fileVersion":"1.5"})");
  }

  // Matches exactly what installBundleInUse() wrote: the three names, both contents, and version
  // 1.5 with no upgrade pending.
  void expectBundleInUseUntouched() {
    EXPECT_EQ(cacheEntries(), (std::vector<std::string>{"assets", "index.ios.bundle", "version"}));
    EXPECT_EQ(readFile(cacheItem("index.ios.bundle")), "bundle in use");
    EXPECT_EQ(readFile(cacheItem("assets/app.png")), "image in use");
    EXPECT_EQ(XQUpdateUtils::bundleVersion(), "1.5");
    EXPECT_FALSE(XQUpdateUtils::needToUpgrade());
  }

  // Members are built in this order, so the device root exists before the server and updater;
  // updater_ follows delegate_, so it is destroyed before the delegate it points to.
  testsupport::TempDeviceRoot root_;
  testsupport::LocalServer server_;
  std::string appBundle_;
  std::string cache_;
  RecordingDelegate delegate_;
  XQUpdateUtils updater_;

  // Guards every field below it, which server handler threads and the test thread both use.
  std::mutex mutex_;
  std::string answer_ = R"({"data":{"isUpdate":false}})";
  int answerStatus_ = 200;
  std::string answerType_ = "application/json";
  std::string bundleBytes_;
  size_t piece_ = 16384;
  std::shared_ptr<Gate> answerGate_;
  // When set, answers the check in place of answer_.
  std::function<void(const httplib::Request&, httplib::Response&)> hostileAnswer_;
  // Serves GET /custom/...; when empty, the handler leaves the response as httplib made it.
  std::function<void(const httplib::Request&, httplib::Response&)> customRoute_;
  std::vector<std::string> customRequests_;
  std::shared_ptr<Gate> bundleGate_;
  std::vector<std::string> checkRequests_;
};


using Codes = std::vector<int>;

}  // namespace updatetest
