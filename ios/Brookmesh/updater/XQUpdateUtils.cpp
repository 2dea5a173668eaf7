#include "XQUpdateUtils.h"

#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "BundleCache.h"
#include "InterfaceReply.h"
#include "InterfaceRequest.h"
#include "TransferLimits.h"
#include "crypto/AesEcbDecryptor.h"
#include "crypto/Hex.h"
#include "crypto/Md5.h"
#include "foundation/Bundle.h"
#include "foundation/CurlTransfer.h"
#include "foundation/FileTree.h"
#include "foundation/Json.h"
#include "foundation/Log.h"
#include "foundation/Settings.h"

using platform::Log;

namespace {

constexpr const char* kUpdateQueueLabel = "xq_updateQueue";
constexpr const char* kCheckInterfaceName = "Corvana_GetAppUpdateFile";
constexpr double kDownloadTimeoutSeconds = 120;
// A download may move to a mirror, but not endlessly.
constexpr int kDownloadRedirects = 5;
constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kDefaultMaxDownloadBytes = 64 * kMiB;
// The largest value the download limit may be set to.
constexpr uint64_t kMaxBytesLimit = 4096 * kMiB;

std::string join(const std::string& folder, const std::string& name) { return folder + "/" + name; }

// A positive whole number from the settings, held to 1..max.
uint64_t limitSetting(const char* key, uint64_t fallback, uint64_t max) {
  return static_cast<uint64_t>(
      platform::Settings::positiveInteger(key, static_cast<int64_t>(fallback), 1, static_cast<int64_t>(max)));
}

// A digest text names the temporary files and proves the download, so only
// 32 hexadecimal digits are taken: nothing else can reach a file name.
bool isDigestText(const std::string& text) {
  if (text.size() != 32) return false;
  for (unsigned char c : text) {
    if (!std::isxdigit(c)) return false;
  }
  return true;
}

// The AES-128 key of a download: the MD5 of the configured prefix followed
// by the answer's key text.
platform::Bytes downloadKey(const std::string& keyText) {
  return platform::Md5::digest(platform::Settings::string("downloadKeyPrefix") + keyText);
}

void logWriteFailure(const std::string& path, const char* reason) {
  Log::format("write file failed:%s err:%s", path.c_str(), reason);
}

// Appends to a temporary file, whose stream is unbuffered so that a full
// disk shows at once. False, with one log line, when the write fails or
// falls short, or the file never opened.
bool appendToFile(std::FILE* file, const std::string& path, const uint8_t* data, size_t length) {
  if (length == 0) return true;
  if (!file) {
    logWriteFailure(path, "not open");
    return false;
  }
  errno = 0;
  if (std::fwrite(data, 1, length, file) == length) return true;
  logWriteFailure(path, errno != 0 ? std::strerror(errno) : "short write");
  return false;
}

void closeFile(std::FILE*& file) {
  if (file) std::fclose(file);
  file = nullptr;
}

// Closes a temporary file after its last write; false, logged, when the
// close reports a write that failed.
bool closeWrittenFile(std::FILE*& file, const std::string& path) {
  if (!file) return true;
  const bool closed = std::fclose(file) == 0;
  file = nullptr;
  if (!closed) logWriteFailure(path, std::strerror(errno));
  return closed;
}

std::FILE* openTemporaryFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file) std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

// Replaces whatever is at `path` with an empty file.
void makeEmptyFile(const std::string& path, const char* failureFormat) {
  std::string error;
  if (platform::FileTree::itemExists(path) && !platform::FileTree::removeItem(path, &error)) {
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
    std::lock_guard<std::mutex> lock(mutex_);
    queue = std::move(updateQueue_);
  }
  queue.reset();
  std::lock_guard<std::mutex> lock(mutex_);
  if (conn_) conn_->cancel();
  closeFiles();
}

// ---------------------------------------------------------------------------
// The bundle store, kept by BundleCache

std::string XQUpdateUtils::cachePath() { return BundleCache::cachePath(); }

std::string XQUpdateUtils::downloadPath() { return BundleCache::downloadPath(); }

std::string XQUpdateUtils::newBundlePath() { return BundleCache::newBundlePath(); }

std::string XQUpdateUtils::dependenciesPath() { return BundleCache::dependenciesPath(); }

std::string XQUpdateUtils::bundleVersion() { return BundleCache::bundleVersion(); }

bool XQUpdateUtils::needToUpgrade() { return BundleCache::needToUpgrade(); }

void XQUpdateUtils::removeStaleUpdateFiles() { BundleCache::removeStaleUpdateFiles(); }

std::optional<std::string> XQUpdateUtils::transfer() { return BundleCache::transfer(transferMoveLimit_); }

bool XQUpdateUtils::checkDependencies() { return BundleCache::checkDependencies(); }

bool XQUpdateUtils::copyImages() { return BundleCache::copyImages(); }

bool XQUpdateUtils::canUseNewBundle() { return BundleCache::canUseNewBundle(); }

bool XQUpdateUtils::rollback() { return BundleCache::rollback(); }

// ---------------------------------------------------------------------------
// State

std::shared_ptr<platform::URLConnection> XQUpdateUtils::conn() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return conn_;
}

void XQUpdateUtils::setConn(std::shared_ptr<platform::URLConnection> conn) {
  std::lock_guard<std::mutex> lock(mutex_);
  conn_ = std::move(conn);
  transferUpdate_ = update_;
  transferActive_ = conn_ != nullptr;
}

std::string XQUpdateUtils::originalMd5() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return originalMd5_;
}

void XQUpdateUtils::setOriginalMd5(std::string md5) {
  std::lock_guard<std::mutex> lock(mutex_);
  originalMd5_ = std::move(md5);
}

std::string XQUpdateUtils::originalDecryptMd5() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return originalDecryptMd5_;
}

void XQUpdateUtils::setOriginalDecryptMd5(std::string key) {
  std::lock_guard<std::mutex> lock(mutex_);
  originalDecryptMd5_ = std::move(key);
}

std::string XQUpdateUtils::downloadTmpPath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return downloadTmpPath_;
}

void XQUpdateUtils::setDownloadTmpPath(std::string path) {
  std::lock_guard<std::mutex> lock(mutex_);
  downloadTmpPath_ = std::move(path);
}

std::string XQUpdateUtils::decryptTmpPath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return decryptTmpPath_;
}

void XQUpdateUtils::setDecryptTmpPath(std::string path) {
  std::lock_guard<std::mutex> lock(mutex_);
  decryptTmpPath_ = std::move(path);
}

platform::Value XQUpdateUtils::fileObj() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fileObj_;
}

void XQUpdateUtils::setFileObj(platform::Value fileObj) {
  std::lock_guard<std::mutex> lock(mutex_);
  fileObj_ = std::move(fileObj);
}

bool XQUpdateUtils::send(uint64_t update, int code) {
  if (isStopped(update)) return false;
  if (XQUpdateDelegate* target = delegate_.load()) target->updateCheckResult(code);
  return !isStopped(update);  // the delegate may have stopped it
}

bool XQUpdateUtils::sendAll(uint64_t update, const std::vector<int>& codes) {
  for (int code : codes) {
    if (!send(update, code)) return false;
  }
  return true;
}

void XQUpdateUtils::clean() {
  std::lock_guard<std::mutex> lock(mutex_);
  cleanLocked();
}

void XQUpdateUtils::cleanLocked() {
  isLoading_ = false;
  closeFiles();
  removeTemporaryFiles();
}

void XQUpdateUtils::stopLoading() {
  std::lock_guard<std::mutex> lock(mutex_);
  stoppedBelow_ = ++update_;
  isLoading_ = false;
  transferActive_ = false;
  if (conn_) conn_->cancel();
  closeFiles();
  removeTemporaryFiles();
}

// Ends the running transfer from one of its callbacks; the caller sends the
// code once the lock is released.
void XQUpdateUtils::abortTransferLocked() {
  transferActive_ = false;
  if (conn_) conn_->cancel();
  cleanLocked();
}

void XQUpdateUtils::closeFiles() {
  closeFile(downloadFile_);
  closeFile(decryptFile_);
}

void XQUpdateUtils::removeTemporaryFiles() {
  for (const std::string* path : {&downloadTmpPath_, &decryptTmpPath_}) {
    if (path->empty() || ::unlink(path->c_str()) == 0 || errno == ENOENT) continue;
    Log::format("delete file failed:%s err:%s", path->c_str(), std::strerror(errno));
  }
}

platform::DispatchQueue& XQUpdateUtils::updateQueueLocked() {
  if (!updateQueue_) updateQueue_ = std::make_unique<platform::DispatchQueue>(kUpdateQueueLabel);
  return *updateQueue_;
}

// ---------------------------------------------------------------------------
// The check

void XQUpdateUtils::checkUpdate() {
  uint64_t update;
  {
    // The busy flag and the update's number are taken together, so that a
    // stopLoading() on another thread stops this update or none.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!isLoading_) {
      isLoading_ = true;
      update = ++update_;
    } else {
      update = 0;
    }
  }
  if (update == 0) {
    Log::write("is checking");
    return;
  }
  if (!send(update, kCheckStarted)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (isStopped(update)) return;
  updateQueueLocked().async([this, update] { sendUpdateCheckRequest(update); });
}

void XQUpdateUtils::sendUpdateCheckRequest(uint64_t update) {
  if (isStopped(update)) return;
  // This process runs one update at a time and none is past its check yet:
  // whatever an earlier, killed one left is debris.
  removeStaleUpdateFiles();
  const auto endpoint = InterfaceRequest::endpoint();
  if (!endpoint) {
    Log::write("no interface server to ask for an update");
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (isStopped(update)) return;
      cleanLocked();
    }
    send(update, kNoUpdate);
    return;
  }
  const auto bundle = platform::Bundle::main();
  platform::Dictionary para;
  para["bundleId"] = bundle ? bundle->bundleIdentifier() : "";
  para["appVersion"] = bundle ? bundle->shortVersion() : "";
  para["platform"] = "ios";
  para["fileVersion"] = bundleVersion();
  const InterfaceRequest request(kCheckInterfaceName, std::move(para));

  std::lock_guard<std::mutex> lock(mutex_);
  if (isStopped(update)) return;
  checkSession_ = platform::URLSession::make();
  auto task = checkSession_->dataTask(
      request.urlRequest(*endpoint),
      [this, update](const platform::Bytes& body, const std::optional<platform::HTTPURLResponse>& response,
                     const std::optional<platform::Error>& error) {
        handleUpdateCheckResponse(update, body, response, error);
      });
  task->resume();
}

// The "data" object of an answer that offers an update, else null. Every
// failed request ends here; those that a server could cause on purpose (an
// answer too large, a status outside 2xx, a redirect) are logged.
platform::Value XQUpdateUtils::updateDataLocked(const platform::Bytes& body,
                                                const std::optional<platform::HTTPURLResponse>& response,
                                                const std::optional<platform::Error>& error) {
  if (error) {
    if (error->code == platform::CurlTransfer::AnswerTooLarge) Log::write("update check failed:" + error->description);
    return platform::Value();
  }
  if (auto failure = InterfaceReply::statusFailure(response)) {
    Log::write("update check failed:" + *failure);
    return platform::Value();
  }
  const InterfaceReply reply = InterfaceReply::parse(body);
  if (!reply.json()) return platform::Value();
  Log::write(reply.summary());
  if (!reply.isAnswered()) return platform::Value();
  platform::Value data = reply.data();
  // The version file keeps this object: it must fit in an answer too.
  const auto text = platform::Json::write(data);
  if (text && text->size() > TransferLimits::maxAnswerBytes()) {
    Log::format("update check failed:data of %zu bytes is too large to keep", text->size());
    return platform::Value();
  }
  return data;
}

void XQUpdateUtils::handleUpdateCheckResponse(uint64_t update, const platform::Bytes& body,
                                              const std::optional<platform::HTTPURLResponse>& response,
                                              const std::optional<platform::Error>& error) {
  platform::Value data;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (isStopped(update)) return;
    data = updateDataLocked(body, response, error);
    if (!data.isDictionary() || !data["isUpdate"].boolValue()) {
      cleanLocked();
      data = platform::Value();
    }
  }
  if (data.isNull()) {
    send(update, kNoUpdate);
    return;
  }
  if (!send(update, kUpdateAvailable)) return;
  std::string fileUrl;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (isStopped(update)) return;
    fileObj_ = data;
    originalMd5_ = data["fileMd5"].text();
    originalDecryptMd5_ = data["initKey"].text();
    fileUrl = data["fileUrl"].text();
  }
  startDownload(update, fileUrl);
}

// ---------------------------------------------------------------------------
// The download

void XQUpdateUtils::startDownload(const std::string& fileUrl) { startDownload(update_.load(), fileUrl); }

void XQUpdateUtils::startDownload(uint64_t update, const std::string& fileUrl) {
  bool usable;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (isStopped(update)) return;
    usable = !fileUrl.empty() && platform::isUsableHttpUrl(fileUrl) && isDigestText(originalMd5_);
    if (!usable) cleanLocked();
  }
  if (platform::hasControlCharacter(fileUrl)) Log::write("fileUrl refused:it holds a control character");
  if (!usable) {
    send(update, kNoUpdate);
    return;
  }
  if (!send(update, kDownloadStarted)) return;

  std::lock_guard<std::mutex> lock(mutex_);
  if (isStopped(update)) return;
  initDownloadPathLocked();
  platform::URLRequest request;
  request.url = fileUrl;
  request.httpMethod = "GET";
  request.cachePolicy = platform::URLRequest::UseProtocolCachePolicy;
  request.timeoutInterval = kDownloadTimeoutSeconds;
  request.maxRedirects = kDownloadRedirects;
  TransferLimits::applyStallLimit(request);
  hashObject_.reset();
  decryptCtx_.reset();
  // The callbacks wait for this lock, so they find the connection in place.
  conn_ = platform::URLConnection::start(std::move(request), this);
  transferUpdate_ = update;
  transferActive_ = true;
}

void XQUpdateUtils::initDownloadPath() {
  std::lock_guard<std::mutex> lock(mutex_);
  initDownloadPathLocked();
}

void XQUpdateUtils::initDownloadPathLocked() {
  const std::string folder = cachePath();
  downloadTmpPath_ = join(folder, originalMd5_ + "_crypt");
  makeEmptyFile(downloadTmpPath_, "create download file failed:%s");
  decryptTmpPath_ = join(folder, originalMd5_ + "_decrypt");
  makeEmptyFile(decryptTmpPath_, "create decrypt file failed:%s");
  closeFiles();
  downloadFile_ = openTemporaryFile(downloadTmpPath_);
  decryptFile_ = openTemporaryFile(decryptTmpPath_);
  bytesReceived_ = 0;
  maxDownloadBytes_ = limitSetting("maxBundleDownloadBytes", kDefaultMaxDownloadBytes, kMaxBytesLimit);
}

bool XQUpdateUtils::isCurrentTransfer(const platform::URLConnection& connection) const {
  return transferActive_ && conn_.get() == &connection && !isStopped(transferUpdate_);
}

void XQUpdateUtils::connectionDidReceiveResponse(platform::URLConnection& connection,
                                                 const platform::HTTPURLResponse& response) {
  uint64_t update;
  int code = -1;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!isCurrentTransfer(connection)) return;
    update = transferUpdate_;
    isLoading_ = true;
    if (response.expectedContentLength > 0 &&
        static_cast<uint64_t>(response.expectedContentLength) > maxDownloadBytes_) {
      Log::format("download too large:%lld bytes announced, limit %llu",
                  static_cast<long long>(response.expectedContentLength),
                  static_cast<unsigned long long>(maxDownloadBytes_));
      abortTransferLocked();
      code = kDownloadFailed;
    } else {
      hashObject_ = std::make_unique<platform::Md5>();
      int status = 0;
      decryptCtx_ = platform::AesEcbDecryptor::create(downloadKey(originalDecryptMd5_), &status);
      if (!decryptCtx_) {
        Log::format("CCCryptorCreate failed:%d", status);
        code = kDecryptionError;
      }
    }
  }
  if (code >= 0) send(update, code);
}

void XQUpdateUtils::connectionDidReceiveData(platform::URLConnection& connection, const platform::Bytes& data) {
  uint64_t update;
  std::vector<int> codes;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!isCurrentTransfer(connection)) return;
    update = transferUpdate_;
    codes = receiveChunkLocked(data);
  }
  sendAll(update, codes);
}

// Hashes, decrypts and writes one chunk; the codes to send afterwards.
std::vector<int> XQUpdateUtils::receiveChunkLocked(const platform::Bytes& data) {
  if (data.size() > maxDownloadBytes_ - std::min(bytesReceived_, maxDownloadBytes_)) {
    Log::format("download too large:more than %llu bytes received", static_cast<unsigned long long>(maxDownloadBytes_));
    abortTransferLocked();
    return {kDownloadFailed};
  }
  bytesReceived_ += data.size();
  if (!hashObject_) hashObject_ = std::make_unique<platform::Md5>();
  hashObject_->update(data.data(), data.size());
  std::vector<int> codes;
  if (decryptCtx_) {
    platform::Bytes& output = decryptOutput_;
    const int status = decryptCtx_->update(data.data(), data.size(), output);
    if (status != platform::AesEcbDecryptor::kSuccess) {
      Log::format("CCCryptorUpdate failed:%d", status);
      codes.push_back(kDecryptionError);
    } else if (!appendToFile(decryptFile_, decryptTmpPath_, output.data(), output.size())) {
      abortTransferLocked();
      return {kDownloadFailed};
    }
  }
  if (!appendToFile(downloadFile_, downloadTmpPath_, data.data(), data.size())) {
    abortTransferLocked();
    codes.push_back(kDownloadFailed);
  }
  return codes;
}

void XQUpdateUtils::connectionDidFinishLoading(platform::URLConnection& connection) {
  uint64_t update;
  int code;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!isCurrentTransfer(connection)) return;
    update = transferUpdate_;
    transferActive_ = false;
    code = finishTransferLocked();
    if (code != kDownloadVerified) cleanLocked();
  }
  if (!send(update, code) || code != kDownloadVerified) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (isStopped(update)) return;
  queueUnzipLocked(update, decryptTmpPath_);
}

// Closes the files, finishes the decryption and checks the digest: code 4
// when the download is whole and verified, else the code that ends it.
int XQUpdateUtils::finishTransferLocked() {
  if (!closeWrittenFile(downloadFile_, downloadTmpPath_)) return kDownloadFailed;
  const int decrypted = finishDecryptionLocked();
  if (decrypted != kDownloadVerified) return decrypted;
  if (!closeWrittenFile(decryptFile_, decryptTmpPath_)) return kDownloadFailed;
  const std::string digest = platform::Hex::lower(hashObject_ ? hashObject_->finish() : platform::Md5::digest(""));
  hashObject_.reset();
  // Hexadecimal digits name the same digest in either case.
  return strcasecmp(digest.c_str(), originalMd5_.c_str()) == 0 ? kDownloadVerified : kDownloadFailed;
}

// Runs the cryptor's final step and writes its output. A transfer whose
// cryptor was never made has nothing to finish and fails the same way.
int XQUpdateUtils::finishDecryptionLocked() {
  if (!decryptCtx_) {
    Log::format("CCCryptorFinal failed:%d", platform::AesEcbDecryptor::kParamError);
    return kDecryptionError;
  }
  platform::Bytes output;
  const int status = decryptCtx_->finish(output);
  decryptCtx_.reset();
  if (status != platform::AesEcbDecryptor::kSuccess) {
    Log::format("CCCryptorFinal failed:%d", status);
    return kDecryptionError;
  }
  if (!appendToFile(decryptFile_, decryptTmpPath_, output.data(), output.size())) return kDownloadFailed;
  return kDownloadVerified;
}

void XQUpdateUtils::connectionDidFailWithError(platform::URLConnection& connection, const platform::Error&) {
  uint64_t update;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!isCurrentTransfer(connection)) return;
    update = transferUpdate_;
    transferActive_ = false;
    cleanLocked();
  }
  send(update, kDownloadFailed);
}

void XQUpdateUtils::finishDownLoad() {
  std::lock_guard<std::mutex> lock(mutex_);
  finishDownLoadLocked();
}

void XQUpdateUtils::finishDownLoadLocked() {
  const auto text = platform::Json::write(fileObj_);
  if (!text) return;
  BundleCache::writeVersionFile(*text);
}

// ---------------------------------------------------------------------------
// The unpacking

void XQUpdateUtils::unzipFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  queueUnzipLocked(update_, path);
}

void XQUpdateUtils::queueUnzipLocked(uint64_t update, const std::string& path) {
  updateQueueLocked().async([this, update, path] { unzipDownloadedBundle(update, path); });
}

// The archive is staged and flushed outside the lock; the staged bundle
// then becomes the waiting one under it, unless the update was stopped.
void XQUpdateUtils::unzipDownloadedBundle(uint64_t update, const std::string& path) {
  if (isStopped(update)) return;
  const std::string cacheFolder = BundleCache::cachePath();
  BundleCache::removeStaging();

  std::optional<std::string> versionText;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    versionText = platform::Json::write(fileObj_);
  }
  std::string error;
  std::string versionFile;
  const BundleCache::Staged unpacked = BundleCache::stage(path, versionText, &versionFile, &error);
  bool staged = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (isStopped(update)) {
      BundleCache::removeStaging();
      return;
    }
    if (unpacked == BundleCache::Staged::kStaged) staged = BundleCache::applyStaged(versionFile, &error);
    BundleCache::removeStaging();
    cleanLocked();
  }
  if (unpacked == BundleCache::Staged::kNotOpened) {
    Log::format("unzip open file failed:%s", path.c_str());
  } else if (!staged) {
    Log::format("unzip file failed:%s to:%s%s%s", path.c_str(), cacheFolder.c_str(), error.empty() ? "" : " err:",
                error.c_str());
  }
  reportOnMainQueue(update, staged ? kUnzipDone : kUnzipFailed);
}

void XQUpdateUtils::reportOnMainQueue(uint64_t update, int code) {
  // An updater other than the shared one may be gone by the time the main
  // queue runs the block; then the report is dropped.
  std::weak_ptr<const bool> alive = alive_;
  platform::DispatchQueue::main().async([this, alive, update, code] {
    if (!alive.lock()) return;
    if (code == kUnzipDone) {
      reportUnzipSuccess(update);
    } else {
      reportUnzipFailure(update);
    }
  });
}

void XQUpdateUtils::reportUnzipSuccess(uint64_t update) { send(update, kUnzipDone); }

void XQUpdateUtils::reportUnzipFailure(uint64_t update) { send(update, kUnzipFailed); }
