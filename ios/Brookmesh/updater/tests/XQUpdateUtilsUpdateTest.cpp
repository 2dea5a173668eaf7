// The update from check to unpacking, against a local interface server that
// also serves the encrypted archive. Each test records the result codes with
// the thread each came on.
#include <gtest/gtest.h>

#include <filesystem>

#include "XQUpdateUtilsUpdateFixture.h"
#include "testsupport/LogCapture.h"

namespace fs = std::filesystem;
using platform::Value;
using updatetest::Codes;
using updatetest::encryptArchive;
using updatetest::Gate;
using updatetest::md5Hex;
using updatetest::readFile;
using updatetest::Report;
using updatetest::writeFile;
using updatetest::XQUpdateUtilsUpdateTest;
using updatetest::ZipEntry;

namespace {

constexpr double kTimeout = updatetest::kTimeout;

// How many of this process's descriptors lead to a file whose name holds
// `part`.
int openFilesNamed(const std::string& part) {
  // Each entry of /proc/self/fd is a link to what that descriptor is open on; a link that cannot
  // be read, such as one closed since the listing, is skipped.
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(entry.path(), ec);
    if (!ec && target.string().find(part) != std::string::npos) ++count;
  }
  return count;
}

// With an empty cache the check sends fileVersion 1.0 along with the settings' password and the
// Info.json values; codes 1 then 0 mean the check ran and found no update.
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

TEST_F(XQUpdateUtilsUpdateTest, AnswersWithoutAnUpdateEndTheCheck) {
  struct Case {
    const char* name;
    std::string body;
    int status;
    const char* type;
  };
  // The answers fail in different ways: unparsable, data null, absent, a text or inside an array,
  // isUpdate absent or 0, and a 502 HTML page; each must end like a plain no-update answer.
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
  // After all eight answers, no file object and no cache item were stored.
  EXPECT_TRUE(updater_.fileObj().isNull());
  EXPECT_EQ(cacheEntries(), std::vector<std::string>{});
}

TEST_F(XQUpdateUtilsUpdateTest, UnreachableServerEndsTheCheck) {
  // A failed connection also ends with 0, not with the download failure code 5.
  server_.stop();
  EXPECT_EQ(runCheck(), (Codes{1, 0}));
  expectCodesOnTheirThreads();
}

TEST_F(XQUpdateUtilsUpdateTest, UpdateIsDownloadedVerifiedAndUnpacked) {
  // Assets already in the cache: old.png is not in the archive and new.png is, to show what
  // transfer() keeps and what it overwrites.
  fs::create_directories(cacheItem("assets/img"));
  writeFile(cacheItem("assets/img/old.png"), "old image");
  writeFile(cacheItem("assets/img/new.png"), "replaced");
  const Value data = offerUpdate(bundleArchive(), "k3y-0815", "2.0");

  // 2 follows an answer offering an update, 3 the start of the download, 4 the decryption and 9
  // the finished unpacking.
  EXPECT_EQ(runCheck(), (Codes{1, 2, 3, 4, 9}));
  expectCodesOnTheirThreads();
  EXPECT_EQ(readFile(cacheItem("main.jsbundle")), "console.log('v2');");
  // The assets of the bundle in use stay as they are until the next launch.
  EXPECT_EQ(readFile(cacheItem("assets/img/new.png")), "replaced");
  // The new archive's assets wait beside the bundle, in main.jsbundle.assets.
  EXPECT_EQ(readFile(cacheItem("main.jsbundle.assets/img/new.png")), "new image");
  // The version file stores the whole answered data, not only fileVersion.
  EXPECT_EQ(*platform::Json::parse(readFile(cacheItem("version"))), data);
  EXPECT_EQ(XQUpdateUtils::bundleVersion(), "2.0");
  EXPECT_EQ(updater_.fileObj(), data);
  // The temporary files and the unpacking's staging folder are gone.
  EXPECT_EQ(cacheEntries(), (std::vector<std::string>{"assets", "main.jsbundle", "main.jsbundle.assets", "version"}));

  // The next check claims the new version; the next launch applies the bundle.
  answer(R"({"data":{"isUpdate":false}})");
  EXPECT_EQ(runCheck(), (Codes{1, 0}));
  // The stored version is what the next check sends as fileVersion.
  EXPECT_EQ((*platform::Json::parse(checkRequests().back()))["interface"]["para"]["fileVersion"].text(), "2.0");
  // After transfer(), main.jsbundle and its assets folder are gone and index.ios.bundle is in
  // their place; new.png is overwritten, while old.png, absent from the archive, stays.
  EXPECT_EQ(updater_.transfer(), cacheItem("index.ios.bundle"));
  EXPECT_EQ(readFile(cacheItem("assets/img/new.png")), "new image");
  EXPECT_EQ(readFile(cacheItem("assets/img/old.png")), "old image");
  EXPECT_EQ(cacheEntries(), (std::vector<std::string>{"assets", "index.ios.bundle", "version"}));
}

TEST_F(XQUpdateUtilsUpdateTest, DecryptedFileDoesNotDependOnChunkBoundaries) {
  std::string big;
  for (int i = 0; big.size() < 300000; ++i) big += std::to_string(i * 7919) + ",";
  const std::string archive = makeArchive({{"main.jsbundle", big}}) + "tail";  // not a multiple of 16
  // The decrypted file is expected to keep the zero padding, and unpacking still has to succeed
  // with it.
  const std::string padded = updatetest::padded(archive);
  std::string decrypted;
  // The decrypted temporary file is gone once unpacking ends, so it is read inside the delegate
  // call for code 4.
  delegate_.onCode = [&](int code) {
    if (code == 4) decrypted = readFile(updater_.decryptTmpPath());
  };
  // 1000, 7 and 4099 are not multiples of 16, so pieces end mid-block; 1 << 20 is larger than the
  // whole download, which then comes in one piece.
  for (size_t piece : {size_t(1000), size_t(7), size_t(4099), size_t(65536), size_t(1) << 20}) {
    SCOPED_TRACE(piece);
    offerUpdate(archive);
    // Served again with a new piece size; the digest answered by offerUpdate still matches, since
    // ECB turns the same bytes and key into the same output.
    serveBundle(encryptArchive(archive, "k3y-0815"), piece);
    decrypted.clear();
    EXPECT_EQ(runCheck(), (Codes{1, 2, 3, 4, 9}));
    EXPECT_EQ(decrypted, padded);
    EXPECT_EQ(readFile(cacheItem("main.jsbundle")), big);
  }
}

TEST_F(XQUpdateUtilsUpdateTest, ExtractionFailingHalfWayLeavesNothingWaiting) {
  writeVersionFileForTest(R"({"fileVersion":"1.5"})");
  const std::string path = root_.path() + "/stored.zip";
  // Level 0 stores the entries uncompressed, so the word damaged lies in the archive as written,
  // and changing it alters the entry's data.
  ASSERT_TRUE(updatetest::writeZip(
      path, {{"main.jsbundle", "bundle"}, {"assets/a.png", "image bytes that get damaged"}}, 0));
  std::string archive = readFile(path);
  archive[archive.find("damaged")] = 'D';  // the entry's CRC no longer matches
  offerUpdate(archive);
  // The CRC error fails the unpacking with 8, and the already-extracted main.jsbundle is removed
  // along with everything else but the version file.
  EXPECT_EQ(runCheck(), (Codes{1, 2, 3, 4, 8}));
  EXPECT_FALSE(XQUpdateUtils::needToUpgrade());
  EXPECT_EQ(cacheEntries(), std::vector<std::string>{"version"});
  EXPECT_EQ(XQUpdateUtils::bundleVersion(), "1.5");
}

TEST_F(XQUpdateUtilsUpdateTest, UnusableAddressOrDigestEndsBeforeTheDownload) {
  struct Case {
    const char* name;
    Value fileUrl;
    Value fileMd5;
  };
  // A well-formed 32-digit digest, for the cases that vary only the address.
  const std::string goodMd5 = md5Hex("whatever");
  // Each case must be refused after code 2 and before code 3: the address must be a URL text, and
  // the digest exactly 32 characters with no slash, since 31, 33, a slash or ../../x all fail.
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
  // The temporary name is the digest plus _crypt, so a digest of ../../x would point x_crypt above
  // the cache folder; neither place may hold one.
  EXPECT_FALSE(fs::exists(platform::Container::cachesPath() + "/x_crypt"));
  EXPECT_FALSE(fs::exists(root_.path() + "/x_crypt"));
}

TEST_F(XQUpdateUtilsUpdateTest, FailedDownloadsEndWithFiveAndKeepTheVersion) {
  writeVersionFileForTest(R"({"fileVersion":"1.5"})");
  const std::string archive = bundleArchive();
  const std::string encrypted = encryptArchive(archive, "k3y-0815");
  struct Case {
    const char* name;
    std::string fileUrl;
    std::string fileMd5;
  };
  // Port 1 is expected to refuse the connection; the second case serves the right bytes against a
  // digest of other bytes; the third path has no handler on the server.
  const Case cases[] = {
      {"connection refused", "http://127.0.0.1:1/bundle.bin", md5Hex(encrypted)},
      {"wrong digest", bundleUrl(), md5Hex(encrypted + "x")},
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
    // Each failure removes both temporary files and leaves the version file as it was.
    EXPECT_EQ(cacheEntries(), std::vector<std::string>{"version"});
    EXPECT_EQ(XQUpdateUtils::bundleVersion(), "1.5");
  }
}

TEST_F(XQUpdateUtilsUpdateTest, LengthNotWholeBlocksFailsAtTheFinalStep) {
  offerUpdate(bundleArchive());
  // Dropping 5 bytes leaves a length that is not a multiple of 16; the digest is taken over these
  // bytes, so the download itself is accepted.
  const std::string truncated = encryptArchive(bundleArchive(), "k3y-0815").substr(5);
  serveBundle(truncated);
  Value data = updater_.fileObj();
  answerData(Value(platform::Dictionary{
      {"isUpdate", true}, {"fileUrl", bundleUrl()}, {"fileMd5", md5Hex(truncated)}, {"initKey", "k3y-0815"}}));
  testsupport::LogCapture log;
  EXPECT_EQ(runCheck(), (Codes{1, 2, 3, 6}));
  expectCodesOnTheirThreads();
  // The log names CCCryptorFinal, the last decryption step, as what failed.
  EXPECT_TRUE(log.contains("CCCryptorFinal failed:"));
  EXPECT_EQ(cacheEntries(), std::vector<std::string>{});
}

TEST_F(XQUpdateUtilsUpdateTest, WrongKeyPassesTheDigestAndFailsTheUnpacking) {
  writeVersionFileForTest(R"({"fileVersion":"1.5"})");
  const std::string archive = bundleArchive();
  // The digest covers the encrypted bytes, so it matches whatever initKey is answered; only the
  // decrypted bytes differ.
  const std::string encrypted = encryptArchive(archive, "the server's key");
  serveBundle(encrypted);
  answerData(Value(platform::Dictionary{{"isUpdate", true},
                                        {"fileUrl", bundleUrl()},
                                        {"fileMd5", md5Hex(encrypted)},
                                        {"initKey", "another key"},
                                        {"fileVersion", "2.0"}}));
  // Decryption reports 4 because the length is whole blocks; unpacking the wrong bytes then fails
  // with 8.
  EXPECT_EQ(runCheck(), (Codes{1, 2, 3, 4, 8}));
  expectCodesOnTheirThreads();
  EXPECT_EQ(XQUpdateUtils::bundleVersion(), "1.5");
  EXPECT_FALSE(XQUpdateUtils::needToUpgrade());
  EXPECT_EQ(cacheEntries(), std::vector<std::string>{"version"});
}

TEST_F(XQUpdateUtilsUpdateTest, ArchiveWithAnEntryOutsideTheCacheWritesNothing) {
  writeVersionFileForTest(R"({"fileVersion":"1.5"})");
  const std::string caches = platform::Container::cachesPath();
  const std::string outside = caches + "/escaped.txt";
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;
  };
  // Four ways out of the cache: .. at the start or mid-path, an absolute path under the caches
  // folder, and an entry written through a symbolic link pointing at the caches folder.
  const Case cases[] = {
      {"parent folder", {{"../escaped.txt", "out"}}},
      {"deeper parent", {{"assets/../../escaped.txt", "out"}}},
      {"absolute path", {{outside, "out"}}},
      {"symbolic link", {{"assets/link", caches, true}, {"assets/link/escaped.txt", "out"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Valid entries come first, so a pass also shows that what was already written is removed when
    // a later entry is refused.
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
  // The gate holds the server's answer, so the first check is still busy when the second call
  // comes.
  answerGate_ = std::make_shared<Gate>();
  delegate_.clear();
  updater_.checkUpdate();
  updater_.checkUpdate();
  // The refused call adds no code of its own and logs is checking once.
  EXPECT_EQ(delegate_.codes(), (Codes{1}));
  EXPECT_EQ(log.count("is checking"), 1);
  answerGate_->open();
  // Opening the gate lets the first check end with 0; only one request ever reached the server.
  ASSERT_TRUE(platform::RunLoop::main().runUntil([this] { return updateEnded(); }, kTimeout));
  EXPECT_EQ(delegate_.codes(), (Codes{1, 0}));
  EXPECT_EQ(checkRequests().size(), 1u);
}

TEST_F(XQUpdateUtilsUpdateTest, StopLoadingDuringTheDownloadIsSilentAndCleansUp) {
  // 2 << 20 is 2097152 bytes, with every 97th byte set from its index.
  std::string big(2 << 20, 'b');
  for (size_t i = 0; i < big.size(); i += 97) big[i] = static_cast<char>(i);
  offerUpdate(makeArchive({{"main.jsbundle", big}}));
  bundleGate_ = std::make_shared<Gate>();
  delegate_.clear();
  updater_.checkUpdate();
  auto gate = bundleGate_;
  // The download is held at its midpoint, after codes 1, 2 and 3.
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return gate->isWaiting(); }, kTimeout));
  EXPECT_EQ(delegate_.codes(), (Codes{1, 2, 3}));
  // stopLoading() clears isLoading at once and reports no code; the gate is opened afterwards so
  // the server thread can finish.
  updater_.stopLoading();
  EXPECT_FALSE(updater_.isLoading());
  gate->open();
  // Reset so the next check's download handler copies no gate.
  bundleGate_.reset();

  // A fresh check runs on its own, and nothing of the stopped one turns up.
  answer(R"({"data":{"isUpdate":false}})");
  EXPECT_EQ(runCheck(), (Codes{1, 0}));
  // The stopped download's temporary files are gone as well.
  EXPECT_EQ(cacheEntries(), std::vector<std::string>{});
}

TEST_F(XQUpdateUtilsUpdateTest, StopLoadingDuringTheCheckDropsItsAnswer) {
  offerUpdate(bundleArchive());
  answerGate_ = std::make_shared<Gate>();
  delegate_.clear();
  updater_.checkUpdate();
  auto gate = answerGate_;
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return gate->isWaiting(); }, kTimeout));
  updater_.stopLoading();
  // answerGate_ is reset before the gate opens, so the second check's request is not held; the
  // first handler keeps its own copy of the gate.
  answerGate_.reset();
  gate->open();

  // The next check starts afresh, and its codes are the only ones after 1.
  EXPECT_EQ(runCheck(), (Codes{1, 2, 3, 4, 9}));
  // Both checks reached the server, yet the first one's dropped answer added no codes after
  // runCheck() cleared them.
  EXPECT_EQ(checkRequests().size(), 2u);
}

TEST_F(XQUpdateUtilsUpdateTest, DelegateWithoutMethodsIsNotNeeded) {
  // A plain XQUpdateDelegate that overrides nothing must not stop the update; needToUpgrade()
  // turns true once it succeeds.
  XQUpdateDelegate silent;
  updater_.setDelegate(&silent);
  offerUpdate(bundleArchive());
  updater_.checkUpdate();
  EXPECT_TRUE(platform::RunLoop::main().runUntil(
      [this] { return !updater_.isLoading() && XQUpdateUtils::needToUpgrade(); }, kTimeout));
  // With no delegate at all, a check must still run to its end.
  updater_.setDelegate(nullptr);
  updater_.checkUpdate();
  EXPECT_TRUE(platform::RunLoop::main().runUntil([this] { return !updater_.isLoading(); }, kTimeout));
}

// clean() in the middle of a download: the busy flag clears, and both
// temporary files are closed and removed.
TEST_F(XQUpdateUtilsUpdateTest, CleanHalfWayClosesAndRemovesTheTemporaryFiles) {
  const std::string encrypted = encryptArchive(bundleArchive(), "k3y-0815");
  const Value data = offerDownload(encrypted, bundleUrl());
  serveBundle(encrypted, 16);  // in pieces, so that the gate halts it half-way
  bundleGate_ = std::make_shared<Gate>();
  updater_.checkUpdate();
  ASSERT_TRUE(platform::RunLoop::main().runUntil([this] { return bundleGate_->isWaiting(); }, kTimeout));
  // Both are named by the answered digest, and both exist while the download is held, so
  // decryption writes as the bytes arrive.
  const std::string raw = cacheItem(data["fileMd5"].text() + "_crypt");
  const std::string plain = cacheItem(data["fileMd5"].text() + "_decrypt");
  ASSERT_TRUE(fs::exists(raw));
  ASSERT_TRUE(fs::exists(plain));
  // clean() reports no code; afterwards no descriptor of this process refers to either file.
  updater_.clean();
  EXPECT_FALSE(updater_.isLoading());
  EXPECT_EQ(openFilesNamed("_crypt") + openFilesNamed("_decrypt"), 0);
  EXPECT_FALSE(fs::exists(raw));
  EXPECT_FALSE(fs::exists(plain));
  EXPECT_EQ(delegate_.codes(), (Codes{1, 2, 3}));
  // Releases the held server thread so the server can stop.
  bundleGate_->open();
}

}  // namespace
