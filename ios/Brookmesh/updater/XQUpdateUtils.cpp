#include "XQUpdateUtils.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "BundleCache.h"
#include "DownloadSink.h"
#include "InterfaceReply.h"
#include "UpdateCheck.h"
#include "InterfaceRequest.h"
#include "TransferLimits.h"
#include "crypto/Md5.h"
#include "foundation/Bundle.h"
#include "foundation/Container.h"
#include "foundation/CurlTransfer.h"
#include "foundation/DeviceRoot.h"
#include "foundation/FileTree.h"
#include "foundation/Files.h"
#include "foundation/Json.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/Settings.h"

using platform::Log;

namespace {

constexpr const char* kUpdateQueueLabel = "xq_updateQueue";
constexpr double kDownloadTimeoutSeconds = 120;
// A download may move to a mirror, but not endlessly.
constexpr int kDownloadRedirects = 5;
constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kDefaultMaxDownloadBytes = 64 * kMiB;
// The largest value the download limit may be set to.
constexpr uint64_t kMaxBytesLimit = 4096 * kMiB;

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
    std::lock_guard<platform::CheckedMutex> lock(mutex_);
    queue = std::move(updateQueue_);
  }
  queue.reset();
  std::lock_guard<platform::CheckedMutex> lock(mutex_);
  if (conn_) conn_->cancel();
  closeFilesLocked();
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

bool XQUpdateUtils::isLoading() const {
  std::lock_guard<platform::CheckedMutex> lock(mutex_);
  return phase_ != Phase::kIdle;
}

bool XQUpdateUtils::moveLocked(uint64_t update, Phase next) {
  mutex_.assertHeld();
  if (isStopped(update)) return false;
  phase_ = next;
  return true;
}

std::shared_ptr<platform::URLConnection> XQUpdateUtils::conn() const {
  std::lock_guard<platform::CheckedMutex> lock(mutex_);
  return conn_;
}

void XQUpdateUtils::setConn(std::shared_ptr<platform::URLConnection> conn) {
  std::lock_guard<platform::CheckedMutex> lock(mutex_);
  conn_ = std::move(conn);
  if (conn_) moveLocked(update_, Phase::kDownloading);
}

std::string XQUpdateUtils::originalMd5() const {
  std::lock_guard<platform::CheckedMutex> lock(mutex_);
  return originalMd5_;
}

void XQUpdateUtils::setOriginalMd5(std::string md5) {
  std::lock_guard<platform::CheckedMutex> lock(mutex_);
  originalMd5_ = std::move(md5);
}

std::string XQUpdateUtils::originalDecryptMd5() const {
  std::lock_guard<platform::CheckedMutex> lock(mutex_);
  return originalDecryptMd5_;
}

void XQUpdateUtils::setOriginalDecryptMd5(std::string key) {
  std::lock_guard<platform::CheckedMutex> lock(mutex_);
  originalDecryptMd5_ = std::move(key);
}

std::string XQUpdateUtils::downloadTmpPath() const {
  std::lock_guard<platform::CheckedMutex> lock(mutex_);
  return downloadTmpPath_;
}

void XQUpdateUtils::setDownloadTmpPath(std::string path) {
  std::lock_guard<platform::CheckedMutex> lock(mutex_);
  downloadTmpPath_ = std::move(path);
}

std::string XQUpdateUtils::decryptTmpPath() const {
  std::lock_guard<platform::CheckedMutex> lock(mutex_);
  return decryptTmpPath_;
}

void XQUpdateUtils::setDecryptTmpPath(std::string path) {
  std::lock_guard<platform::CheckedMutex> lock(mutex_);
  decryptTmpPath_ = std::move(path);
}

platform::Value XQUpdateUtils::fileObj() const {
  std::lock_guard<platform::CheckedMutex> lock(mutex_);
  return fileObj_;
}

void XQUpdateUtils::setFileObj(platform::Value fileObj) {
  std::lock_guard<platform::CheckedMutex> lock(mutex_);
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
  std::lock_guard<platform::CheckedMutex> lock(mutex_);
  cleanLocked();
}

void XQUpdateUtils::cleanLocked() {
  moveLocked(update_, Phase::kIdle);
  closeFilesLocked();
  removeTemporaryFilesLocked();
}

void XQUpdateUtils::stopLoading() {
  std::lock_guard<platform::CheckedMutex> lock(mutex_);
  // The running update and every step still queued for it now count as
  // stopped; the next number is not, so the move to idle is made.
  stoppedBelow_ = ++update_;
  if (conn_) conn_->cancel();
  cleanLocked();
}

// Ends the running transfer from one of its callbacks; the caller sends the
// code once the lock is released.
void XQUpdateUtils::abortTransferLocked() {
  if (conn_) conn_->cancel();
  cleanLocked();
}

void XQUpdateUtils::closeFilesLocked() {
  mutex_.assertHeld();
  sink_.reset();
}

void XQUpdateUtils::removeTemporaryFilesLocked() {
  mutex_.assertHeld();
  for (const std::string* path : {&downloadTmpPath_, &decryptTmpPath_}) {
    if (path->empty() || ::unlink(path->c_str()) == 0 || errno == ENOENT) continue;
    Log::format("delete file failed:%s err:%s", path->c_str(), std::strerror(errno));
  }
}

platform::DispatchQueue& XQUpdateUtils::updateQueueLocked() {
  mutex_.assertHeld();
  if (!updateQueue_) updateQueue_ = std::make_unique<platform::DispatchQueue>(kUpdateQueueLabel);
  return *updateQueue_;
}

// ---------------------------------------------------------------------------
// The check

void XQUpdateUtils::checkUpdate() {
  uint64_t update = 0;
  {
    // The phase and the update's number are taken together, so that a
    // stopLoading() on another thread stops this update or none.
    std::lock_guard<platform::CheckedMutex> lock(mutex_);
    if (phase_ == Phase::kIdle) {
      update = ++update_;
      moveLocked(update, Phase::kChecking);
    }
  }
  if (update == 0) {
    Log::write("is checking");
    return;
  }
  if (!send(update, kCheckStarted)) return;
  std::lock_guard<platform::CheckedMutex> lock(mutex_);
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
      std::lock_guard<platform::CheckedMutex> lock(mutex_);
      if (isStopped(update)) return;
      cleanLocked();
    }
    send(update, kNoUpdate);
    return;
  }
  const InterfaceRequest request = UpdateCheck::request(bundleVersion());

  std::lock_guard<platform::CheckedMutex> lock(mutex_);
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

void XQUpdateUtils::handleUpdateCheckResponse(uint64_t update, const platform::Bytes& body,
                                              const std::optional<platform::HTTPURLResponse>& response,
                                              const std::optional<platform::Error>& error) {
  platform::Value data;
  {
    std::lock_guard<platform::CheckedMutex> lock(mutex_);
    if (isStopped(update)) return;
    data = UpdateCheck::offeredUpdate(body, response, error);
    if (data.isNull()) cleanLocked();
  }
  if (data.isNull()) {
    send(update, kNoUpdate);
    return;
  }
  if (!send(update, kUpdateAvailable)) return;
  std::string fileUrl;
  {
    std::lock_guard<platform::CheckedMutex> lock(mutex_);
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

void XQUpdateUtils::startDownload(const std::string& fileUrl) {
  uint64_t update;
  {
    std::lock_guard<platform::CheckedMutex> lock(mutex_);
    update = update_;
  }
  startDownload(update, fileUrl);
}

void XQUpdateUtils::startDownload(uint64_t update, const std::string& fileUrl) {
  bool usable;
  {
    std::lock_guard<platform::CheckedMutex> lock(mutex_);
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

  std::lock_guard<platform::CheckedMutex> lock(mutex_);
  if (isStopped(update)) return;
  initDownloadPathLocked();
  platform::URLRequest request;
  request.url = fileUrl;
  request.httpMethod = "GET";
  request.cachePolicy = platform::URLRequest::UseProtocolCachePolicy;
  request.timeoutInterval = kDownloadTimeoutSeconds;
  request.maxRedirects = kDownloadRedirects;
  TransferLimits::applyStallLimit(request);
  // The callbacks wait for this lock, so they find the connection in place.
  conn_ = platform::URLConnection::start(std::move(request), this);
  moveLocked(update, Phase::kDownloading);
}

void XQUpdateUtils::initDownloadPath() {
  std::lock_guard<platform::CheckedMutex> lock(mutex_);
  initDownloadPathLocked();
}

void XQUpdateUtils::initDownloadPathLocked() {
  mutex_.assertHeld();
  sink_.reset();
  sink_ = std::make_unique<DownloadSink>(
      cachePath(), originalMd5_, limitSetting("maxBundleDownloadBytes", kDefaultMaxDownloadBytes, kMaxBytesLimit));
  downloadTmpPath_ = sink_->rawPath();
  decryptTmpPath_ = sink_->plainPath();
}

bool XQUpdateUtils::isCurrentTransferLocked(const platform::URLConnection& connection) const {
  mutex_.assertHeld();
  return phase_ == Phase::kDownloading && conn_.get() == &connection && sink_ && !isStopped(update_);
}

void XQUpdateUtils::connectionDidReceiveResponse(platform::URLConnection& connection,
                                                 const platform::HTTPURLResponse& response) {
  uint64_t update;
  int code = -1;
  {
    std::lock_guard<platform::CheckedMutex> lock(mutex_);
    if (!isCurrentTransferLocked(connection)) return;
    update = update_;
    if (!sink_->acceptsLength(response.expectedContentLength)) {
      abortTransferLocked();
      code = kDownloadFailed;
    } else if (!sink_->startDecryption(downloadKey(originalDecryptMd5_))) {
      code = kDecryptionError;
    }
  }
  if (code >= 0) send(update, code);
}

void XQUpdateUtils::connectionDidReceiveData(platform::URLConnection& connection, const platform::Bytes& data) {
  uint64_t update;
  std::vector<int> codes;
  {
    std::lock_guard<platform::CheckedMutex> lock(mutex_);
    if (!isCurrentTransferLocked(connection)) return;
    update = update_;
    const DownloadSink::Chunk chunk = sink_->receive(data.data(), data.size());
    if (chunk.undecrypted) codes.push_back(kDecryptionError);
    if (chunk.failed) {
      abortTransferLocked();
      codes.push_back(kDownloadFailed);
    }
  }
  sendAll(update, codes);
}

void XQUpdateUtils::connectionDidFinishLoading(platform::URLConnection& connection) {
  uint64_t update;
  int code;
  {
    std::lock_guard<platform::CheckedMutex> lock(mutex_);
    if (!isCurrentTransferLocked(connection)) return;
    update = update_;
    code = finishTransferLocked();
    if (code == kDownloadVerified) {
      moveLocked(update, Phase::kUnpacking);
    } else {
      cleanLocked();
    }
  }
  if (!send(update, code) || code != kDownloadVerified) return;
  std::lock_guard<platform::CheckedMutex> lock(mutex_);
  if (isStopped(update)) return;
  queueUnzipLocked(update, decryptTmpPath_);
}

// Closes the files, finishes the decryption and checks the digest: code 4
// when the download is whole and verified, else the code that ends it.
int XQUpdateUtils::finishTransferLocked() {
  mutex_.assertHeld();
  switch (sink_->finish(originalMd5_)) {
    case DownloadSink::Outcome::kVerified:
      return kDownloadVerified;
    case DownloadSink::Outcome::kDecryptionFailed:
      return kDecryptionError;
    case DownloadSink::Outcome::kFailed:
      break;
  }
  return kDownloadFailed;
}

void XQUpdateUtils::connectionDidFailWithError(platform::URLConnection& connection, const platform::Error&) {
  uint64_t update;
  {
    std::lock_guard<platform::CheckedMutex> lock(mutex_);
    if (!isCurrentTransferLocked(connection)) return;
    update = update_;
    cleanLocked();
  }
  send(update, kDownloadFailed);
}

void XQUpdateUtils::finishDownLoad() {
  std::lock_guard<platform::CheckedMutex> lock(mutex_);
  finishDownLoadLocked();
}

void XQUpdateUtils::finishDownLoadLocked() {
  mutex_.assertHeld();
  const auto text = platform::Json::write(fileObj_);
  if (!text) return;
  BundleCache::writeVersionFile(*text);
}

// ---------------------------------------------------------------------------
// The unpacking

void XQUpdateUtils::unzipFile(const std::string& path) {
  std::lock_guard<platform::CheckedMutex> lock(mutex_);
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
    std::lock_guard<platform::CheckedMutex> lock(mutex_);
    versionText = platform::Json::write(fileObj_);
  }
  std::string error;
  std::string versionFile;
  const BundleCache::Staged unpacked = BundleCache::stage(path, versionText, &versionFile, &error);
  bool staged = false;
  {
    std::lock_guard<platform::CheckedMutex> lock(mutex_);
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
  platform::RunLoop::main().perform([this, alive, update, code] {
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
