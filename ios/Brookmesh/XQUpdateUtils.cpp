/*
 * Runs the script-bundle update. checkUpdate queues the check request on the update queue. A
 * positive answer stores the offered file's details and starts a URLConnection download whose
 * callbacks MD5-hash each raw chunk, AES-decrypt it, and write both forms to temporary files. When
 * the digest matches, the decrypted archive is unzipped into staging on the update queue and
 * applied through BundleStore, and the answer is saved as the version file. At a later launch,
 * transfer moves the waiting main.jsbundle to index.ios.bundle. Steps take the recursive mutex and
 * drop work whose update number stopLoading has superseded.
 */
#include "XQUpdateUtils.h"

#include <cctype>
#include <filesystem>

#include "BundleStore.h"
#include "InterfaceReply.h"
#include "InterfaceRequest.h"
#include "crypto/AesEcbDecryptor.h"
#include "crypto/Hex.h"
#include "crypto/Md5.h"
#include "foundation/Bundle.h"
#include "foundation/Container.h"
#include "foundation/Files.h"
#include "foundation/Json.h"
#include "foundation/Log.h"
#include "foundation/Settings.h"
#include "zip/ZipArchive.h"

using platform::Log;

namespace {

constexpr const char* kUpdateQueueLabel = "xq_updateQueue";
constexpr const char* kCheckInterfaceName = "Corvana_GetAppUpdateFile";
constexpr const char* kNoVersion = "1.0";
constexpr double kDownloadTimeoutSeconds = 120;
// The unpacking extracts here first and moves the bundle into place only
// once the whole archive is out, so no half-written bundle ever waits.
constexpr const char* kStagingFolderName = ".unpacking";

std::string parentFolder(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}

std::string join(const std::string& folder, const std::string& name) { return folder + "/" + name; }

// A digest text names the temporary files and proves the download, so only
// 32 hexadecimal digits are taken: nothing else can reach a file name.
bool isDigestText(const std::string& text) {
  // For example, a text of 32 hex digits passes, while "../x" or a text of 31 or 33 digits fails.
  // This keeps path separators out of the temporary file names.
  if (text.size() != 32) return false;
  for (unsigned char c : text) {
    if (!std::isxdigit(c)) return false;
  }
  return true;
}

// The AES-128 key of a download: the MD5 of the configured prefix followed
// by the answer's key text.
platform::Bytes downloadKey(const std::string& keyText) {
  // The 16-byte MD5 digest is used directly as the 128-bit key.
  return platform::Md5::digest(platform::Settings::string("downloadKeyPrefix") + keyText);
}

bool appendToFile(std::FILE* file, const uint8_t* data, size_t length) {
  // A file that failed to open or an empty chunk counts as written. Only a short fwrite returns
  // false.
  if (!file || length == 0) return true;
  return std::fwrite(data, 1, length, file) == length;
}

void closeFile(std::FILE*& file) {
  // Resetting the pointer lets closeFiles run any number of times without closing a file twice.
  if (file) std::fclose(file);
  file = nullptr;
}

// Replaces whatever is at `path` with an empty file.
void makeEmptyFile(const std::string& path, const char* failureFormat) {
  std::string error;
  // A failed removal is only logged; fopen is still tried afterwards and logs its own failure.
  if (BundleStore::itemExists(path) && !BundleStore::removeItem(path, &error)) {
    Log::format("delete file failed:%s err:%s", path.c_str(), error.c_str());
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    Log::format(failureFormat, path.c_str());
    return;
  }
  std::fclose(file);
}

}  // namespace

XQUpdateUtils& XQUpdateUtils::shareInstance() {
  // Never destroyed: its queues and transfers may still run while the
  // process exits.
  static XQUpdateUtils* instance = new XQUpdateUtils();
  return *instance;
}

XQUpdateUtils::XQUpdateUtils() = default;

XQUpdateUtils::~XQUpdateUtils() {
  // The queue runs what is queued before it ends, and those blocks use the
  // other members: end it first.
  std::unique_ptr<platform::DispatchQueue> queue;
  {
    // The queue is moved out under the lock but destroyed outside it. Its pending blocks take
    // mutex_ themselves, and they would wait forever on a lock held here while the queue drains
    // them.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    queue = std::move(updateQueue_);
  }
  queue.reset();
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (conn_) conn_->cancel();
  closeFiles();
}

// ---------------------------------------------------------------------------
// The bundle store

std::string XQUpdateUtils::cachePath() {
  const std::string path = join(platform::Container::cachesPath(), "XQJsCache");
  std::string error;
  // Creating the folder on every call gives each path derived below an existing folder. A failure
  // is only logged, and the path is still returned.
  if (!BundleStore::itemExists(path) && !BundleStore::createFolder(path, &error)) {
    Log::format("create folder failed:%s err:%s", path.c_str(), error.c_str());
  }
  return path;
}

std::string XQUpdateUtils::downloadPath() { return join(cachePath(), "main.jsbundle"); }

// All three paths resolve inside cachePath(): for example <caches>/XQJsCache/main.jsbundle,
// <caches>/XQJsCache/index.ios.bundle and <caches>/XQJsCache/assets.
std::string XQUpdateUtils::newBundlePath() { return join(parentFolder(downloadPath()), "index.ios.bundle"); }

std::string XQUpdateUtils::dependenciesPath() { return join(parentFolder(newBundlePath()), "assets"); }

std::string XQUpdateUtils::bundleVersion() {
  const auto text = platform::Files::readText(join(cachePath(), "version"));
  // A missing or unparsable file, a non-dictionary, or a fileVersion that is not text all fall
  // back to kNoVersion. That value is sent as the check's fileVersion.
  if (!text) return kNoVersion;
  const auto answer = platform::Json::parse(*text);
  if (!answer || !answer->isDictionary()) return kNoVersion;
  const platform::Value& version = (*answer)["fileVersion"];
  return version.isText() ? version.text() : kNoVersion;
}

// A main.jsbundle in the cache is a bundle that was applied but not yet moved by transfer.
bool XQUpdateUtils::needToUpgrade() { return BundleStore::itemExists(downloadPath()); }

std::optional<std::string> XQUpdateUtils::transfer() {
  if (!needToUpgrade()) return std::nullopt;
  const std::string bundlePath = newBundlePath();
  std::string error;
  // An older index.ios.bundle is removed first because moveItem refuses an existing destination. A
  // failed removal is only logged, and the move then fails.
  if (BundleStore::itemExists(bundlePath) && !BundleStore::removeItem(bundlePath, &error)) {
    Log::format("delete bundle path failed:%s err:%s", bundlePath.c_str(), error.c_str());
  }
  if (!BundleStore::moveItem(downloadPath(), bundlePath, &error)) return std::nullopt;
  // If the assets cannot be provided, transfer returns nothing, but the bundle has already been
  // moved to its new name.
  if (!checkDependencies()) return std::nullopt;
  return bundlePath;
}

bool XQUpdateUtils::checkDependencies() {
  const std::string path = dependenciesPath();
  if (BundleStore::isFolder(path)) return true;
  // Anything other than a folder at the assets path is cleared, so the app's bundled assets can be
  // copied there.
  if (BundleStore::itemExists(path) && !BundleStore::removeItem(path, nullptr)) return false;
  return copyImages();
}

bool XQUpdateUtils::copyImages() {
  const auto bundle = platform::Bundle::main();
  // Without a main bundle, the relative path "assets" is used and is resolved against the working
  // directory.
  const std::string source = bundle ? join(bundle->bundlePath(), "assets") : "assets";
  std::string error;
  if (!BundleStore::copyItem(source, dependenciesPath(), &error)) {
    Log::format("copy images error:%s", error.c_str());
    return false;
  }
  return true;
}

bool XQUpdateUtils::canUseNewBundle() {
  if (!BundleStore::itemExists(newBundlePath())) return false;
  return checkDependencies();
}

bool XQUpdateUtils::rollback() {
  const std::string path = newBundlePath();
  // When there is nothing to roll back, the rollback succeeds.
  if (!BundleStore::itemExists(path)) return true;
  std::string error;
  if (!BundleStore::removeItem(path, &error)) {
    Log::format("delete bundle path failed:%s err:%s", path.c_str(), error.c_str());
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// State

std::shared_ptr<platform::URLConnection> XQUpdateUtils::conn() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return conn_;
}

void XQUpdateUtils::setConn(std::shared_ptr<platform::URLConnection> conn) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  conn_ = std::move(conn);
}

std::string XQUpdateUtils::originalMd5() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return originalMd5_;
}

void XQUpdateUtils::setOriginalMd5(std::string md5) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  originalMd5_ = std::move(md5);
}

std::string XQUpdateUtils::originalDecryptMd5() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return originalDecryptMd5_;
}

void XQUpdateUtils::setOriginalDecryptMd5(std::string key) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  originalDecryptMd5_ = std::move(key);
}

std::string XQUpdateUtils::downloadTmpPath() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return downloadTmpPath_;
}

void XQUpdateUtils::setDownloadTmpPath(std::string path) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  downloadTmpPath_ = std::move(path);
}

std::string XQUpdateUtils::decryptTmpPath() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return decryptTmpPath_;
}

void XQUpdateUtils::setDecryptTmpPath(std::string path) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  decryptTmpPath_ = std::move(path);
}

platform::Value XQUpdateUtils::fileObj() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return fileObj_;
}

void XQUpdateUtils::setFileObj(platform::Value fileObj) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  fileObj_ = std::move(fileObj);
}

void XQUpdateUtils::send(int code) {
  // The delegate pointer is atomic, so sending needs no lock. With no delegate, the code is
  // dropped.
  if (XQUpdateDelegate* target = delegate_.load()) target->updateCheckResult(code);
}

void XQUpdateUtils::endUpdate(int code) {
  // Cleaning before the report means isLoading_ is already false when the delegate sees the code,
  // so it can start a new check at once.
  clean();
  send(code);
}

void XQUpdateUtils::clean() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  isLoading_ = false;
  closeFiles();
  removeTemporaryFiles();
}

void XQUpdateUtils::stopLoading() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Raising update_ makes every queued block and callback that carries the old number return at
  // its isCurrent or isCurrentTransfer check.
  ++update_;
  isLoading_ = false;
  if (conn_) conn_->cancel();
  closeFiles();
  removeTemporaryFiles();
}

void XQUpdateUtils::closeFiles() {
  closeFile(downloadFile_);
  closeFile(decryptFile_);
}

void XQUpdateUtils::removeTemporaryFiles() {
  // Loops over pointers to both paths. An empty path, set before any download, is skipped, and
  // removal errors are ignored.
  for (const std::string* path : {&downloadTmpPath_, &decryptTmpPath_}) {
    std::error_code ignored;
    if (!path->empty()) std::filesystem::remove(*path, ignored);
  }
}

platform::DispatchQueue& XQUpdateUtils::updateQueue() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Created on first use, and created again if the destructor has already taken it.
  if (!updateQueue_) updateQueue_ = std::make_unique<platform::DispatchQueue>(kUpdateQueueLabel);
  return *updateQueue_;
}

// ---------------------------------------------------------------------------
// The check

void XQUpdateUtils::checkUpdate() {
  // exchange sets the flag and returns its old value in one step, so two callers cannot both start
  // a check.
  if (isLoading_.exchange(true)) {
    Log::write("is checking");
    return;
  }
  send(kCheckStarted);
  uint64_t update;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // The number is read now and carried into the queued block, so a stopLoading in between makes
    // the block give up.
    update = update_;
  }
  updateQueue().async([this, update] { sendUpdateCheckRequest(update); });
}

void XQUpdateUtils::sendUpdateCheckRequest(uint64_t update) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!isCurrent(update)) return;
  const auto endpoint = InterfaceRequest::endpoint();
  if (!endpoint) {
    Log::write("no interface server to ask for an update");
    endUpdate(kNoUpdate);
    return;
  }
  const auto bundle = platform::Bundle::main();
  platform::Dictionary para;
  para["bundleId"] = bundle ? bundle->bundleIdentifier() : "";
  para["appVersion"] = bundle ? bundle->shortVersion() : "";
  para["platform"] = "ios";
  para["fileVersion"] = bundleVersion();
  const InterfaceRequest request(kCheckInterfaceName, std::move(para));

  // Kept in checkSession_, which holds the session after this function returns.
  checkSession_ = platform::URLSession::make();
  auto task = checkSession_->dataTask(
      request.urlRequest(*endpoint),
      [this, update](const platform::Bytes& body, const std::optional<platform::HTTPURLResponse>&,
                     const std::optional<platform::Error>& error) { handleUpdateCheckResponse(update, body, error); });
  task->resume();
}

void XQUpdateUtils::handleUpdateCheckResponse(uint64_t update, const platform::Bytes& body,
                                              const std::optional<platform::Error>& error) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!isCurrent(update)) return;
  // Every failure of the check ends as kNoUpdate: a transport error, an unreadable reply, an
  // unanswered reply, or data without isUpdate.
  if (error) return endUpdate(kNoUpdate);
  const InterfaceReply reply = InterfaceReply::parse(body);
  if (!reply.json()) return endUpdate(kNoUpdate);
  Log::write(reply.json()->description());
  if (!reply.isAnswered()) return endUpdate(kNoUpdate);
  const platform::Value& data = reply.data();
  if (!data.isDictionary() || !data["isUpdate"].boolValue()) return endUpdate(kNoUpdate);

  send(kUpdateAvailable);
  // The whole answer is kept so finishDownLoad can write it as the version file once the bundle
  // has been applied.
  fileObj_ = data;
  originalMd5_ = data["fileMd5"].text();
  // initKey is the key text from which downloadKey derives the AES key when the response arrives.
  originalDecryptMd5_ = data["initKey"].text();
  startDownload(data["fileUrl"].text());
}

// ---------------------------------------------------------------------------
// The download

void XQUpdateUtils::startDownload(const std::string& fileUrl) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The URL and the digest are both checked before any file is made, since the digest names the
  // temporary files.
  if (fileUrl.empty() || !platform::isUsableHttpUrl(fileUrl)) return endUpdate(kNoUpdate);
  if (!isDigestText(originalMd5_)) return endUpdate(kNoUpdate);
  send(kDownloadStarted);
  initDownloadPath();

  platform::URLRequest request;
  request.url = fileUrl;
  request.httpMethod = "GET";
  request.cachePolicy = platform::URLRequest::UseProtocolCachePolicy;
  request.timeoutInterval = kDownloadTimeoutSeconds;
  hashObject_.reset();
  decryptCtx_.reset();
  conn_ = platform::URLConnection::start(std::move(request), this);
  // Stamps the transfer with the current number. isCurrentTransfer then drops callbacks once
  // stopLoading raises update_ or once another connection replaces conn_.
  transferUpdate_ = update_;
}

void XQUpdateUtils::initDownloadPath() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const std::string folder = cachePath();
  // For example, digest d gives <cache>/d_crypt for the raw download and <cache>/d_decrypt for the
  // decrypted archive.
  downloadTmpPath_ = join(folder, originalMd5_ + "_crypt");
  makeEmptyFile(downloadTmpPath_, "create download file failed:%s");
  decryptTmpPath_ = join(folder, originalMd5_ + "_decrypt");
  makeEmptyFile(decryptTmpPath_, "create decrypt file failed:%s");
  closeFiles();
  // Mode "wb" truncates, so each transfer starts both files empty. A failed open leaves nullptr,
  // and appendToFile then writes nothing.
  downloadFile_ = std::fopen(downloadTmpPath_.c_str(), "wb");
  decryptFile_ = std::fopen(decryptTmpPath_.c_str(), "wb");
}

bool XQUpdateUtils::isCurrentTransfer(const platform::URLConnection& connection) const {
  return conn_.get() == &connection && transferUpdate_ == update_;
}

void XQUpdateUtils::connectionDidReceiveResponse(platform::URLConnection& connection,
                                                 const platform::HTTPURLResponse&) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!isCurrentTransfer(connection)) return;
  isLoading_ = true;
  // Each response starts a fresh digest and cryptor, so the hash covers only the bytes received
  // after the last response.
  hashObject_ = std::make_unique<platform::Md5>();
  int status = 0;
  decryptCtx_ = platform::AesEcbDecryptor::create(downloadKey(originalDecryptMd5_), &status);
  if (!decryptCtx_) {
    Log::format("CCCryptorCreate failed:%d", status);
    // The transfer goes on after this report; with no cryptor, finishDecryption later ends the
    // update with kDecryptionError.
    send(kDecryptionError);
  }
}

void XQUpdateUtils::connectionDidReceiveData(platform::URLConnection& connection, const platform::Bytes& data) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!isCurrentTransfer(connection)) return;
  // Data that arrives before any response still gets hashed.
  if (!hashObject_) hashObject_ = std::make_unique<platform::Md5>();
  hashObject_->update(data.data(), data.size());
  if (decryptCtx_) decryptChunk(data);
  appendToFile(downloadFile_, data.data(), data.size());
}

void XQUpdateUtils::decryptChunk(const platform::Bytes& data) {
  platform::Bytes output;
  output.reserve(data.size() + platform::AesEcbDecryptor::kBlockLength);
  const int status = decryptCtx_->update(data.data(), data.size(), output);
  if (status != platform::AesEcbDecryptor::kSuccess) {
    // The failing chunk's output is not written, yet the transfer continues and the digest check
    // still runs at the end.
    Log::format("CCCryptorUpdate failed:%d", status);
    send(kDecryptionError);
    return;
  }
  appendToFile(decryptFile_, output.data(), output.size());
}

void XQUpdateUtils::connectionDidFinishLoading(platform::URLConnection& connection) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!isCurrentTransfer(connection)) return;
  // The raw file is closed now. The decrypted file stays open until the final step's output has
  // been appended.
  closeFile(downloadFile_);
  if (!finishDecryption()) return endUpdate(kDecryptionError);
  closeFile(decryptFile_);

  // The raw, still-encrypted bytes are what was hashed, so fileMd5 is compared with the download
  // as received. With no hash object, the MD5 of nothing is used.
  const std::string digest = platform::Hex::lower(hashObject_ ? hashObject_->finish() : platform::Md5::digest(""));
  hashObject_.reset();
  if (digest != originalMd5_) return endUpdate(kDownloadFailed);
  send(kDownloadVerified);
  // Verification does not end the update; clean and the final report come from the unpacking on
  // the update queue.
  unzipFile(decryptTmpPath_);
}

// Runs the cryptor's final step and writes its output. A transfer whose
// cryptor was never made has nothing to finish and fails the same way.
bool XQUpdateUtils::finishDecryption() {
  if (!decryptCtx_) {
    // kParamError is only the number in the log here; no cryptor call was made.
    Log::format("CCCryptorFinal failed:%d", platform::AesEcbDecryptor::kParamError);
    return false;
  }
  platform::Bytes output;
  const int status = decryptCtx_->finish(output);
  decryptCtx_.reset();
  if (status != platform::AesEcbDecryptor::kSuccess) {
    Log::format("CCCryptorFinal failed:%d", status);
    return false;
  }
  appendToFile(decryptFile_, output.data(), output.size());
  return true;
}

void XQUpdateUtils::connectionDidFailWithError(platform::URLConnection& connection, const platform::Error&) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!isCurrentTransfer(connection)) return;
  endUpdate(kDownloadFailed);
}

void XQUpdateUtils::finishDownLoad() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const auto text = platform::Json::write(fileObj_);
  // If fileObj_ cannot be written as JSON, the old version file stays in place.
  if (!text) return;
  platform::Files::writeAtomically(join(cachePath(), "version"), *text);
}

// ---------------------------------------------------------------------------
// The unpacking

void XQUpdateUtils::unzipFile(const std::string& path) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The current number goes with the block, so a stop during the queued unpacking discards its
  // result.
  const uint64_t update = update_;
  updateQueue().async([this, update, path] { unzipDownloadedBundle(update, path); });
}

void XQUpdateUtils::unzipDownloadedBundle(uint64_t update, const std::string& path) {
  const std::string cacheFolder = parentFolder(downloadPath());
  const std::string staging = join(cacheFolder, kStagingFolderName);
  // Removes a staging folder left by an earlier run, so its files cannot mix into this archive.
  BundleStore::removeItem(staging, nullptr);

  platform::ZipArchive archive;
  if (!archive.open(path)) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!isCurrent(update)) return;
    clean();
    Log::format("unzip open file failed:%s", path.c_str());
    reportOnMainQueue(kUnzipFailed);
    return;
  }
  // The extraction runs without the lock, so stopLoading and the transfer callbacks are not held
  // up by a long unzip.
  bool extracted = BundleStore::createFolder(staging, nullptr) && archive.extractAll(staging, true);
  archive.close();

  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // After a stop during extraction, the staged files are discarded and nothing is reported.
  if (!isCurrent(update)) {
    BundleStore::removeItem(staging, nullptr);
    return;
  }
  std::string error;
  if (extracted) extracted = BundleStore::applyUnpackedBundle(staging, cacheFolder, &error);
  // Staging is removed whether or not the apply worked, including any entries that
  // applyUnpackedBundle left in it.
  BundleStore::removeItem(staging, nullptr);
  // The version file is written only after main.jsbundle is in place, so bundleVersion reports the
  // new version only for an applied bundle.
  if (extracted) finishDownLoad();
  clean();
  if (extracted) {
    reportOnMainQueue(kUnzipDone);
  } else {
    Log::format("unzip file failed:%s to:%s%s%s", path.c_str(), cacheFolder.c_str(), error.empty() ? "" : " err:",
                error.c_str());
    reportOnMainQueue(kUnzipFailed);
  }
}

void XQUpdateUtils::reportOnMainQueue(int code) {
  // An updater other than the shared one may be gone by the time the main
  // queue runs the block; then the report is dropped.
  std::weak_ptr<const bool> alive = alive_;
  platform::DispatchQueue::main().async([this, alive, code] {
    // Once the owner of alive_ is gone, lock yields null and the block does nothing.
    if (!alive.lock()) return;
    // Only kUnzipDone and kUnzipFailed reach this function, so every other code goes down the
    // failure path.
    if (code == kUnzipDone) {
      reportUnzipSuccess();
    } else {
      reportUnzipFailure();
    }
  });
}

void XQUpdateUtils::reportUnzipSuccess() { send(kUnzipDone); }

void XQUpdateUtils::reportUnzipFailure() { send(kUnzipFailed); }
