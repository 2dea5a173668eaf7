#include "XQUpdateUtils.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>

#include "BundleStore.h"
#include "DownloadSink.h"
#include "UpdateCheck.h"
#include "InterfaceRequest.h"
#include "TransferLimits.h"
#include "crypto/Md5.h"
#include "foundation/Bundle.h"
#include "foundation/Container.h"
#include "foundation/DeviceRoot.h"
#include "foundation/Files.h"
#include "foundation/Json.h"
#include "foundation/Log.h"
#include "foundation/Settings.h"
#include "zip/ZipArchive.h"

using platform::Log;

namespace {

constexpr const char* kUpdateQueueLabel = "xq_updateQueue";
constexpr const char* kNoVersion = "1.0";
constexpr double kDownloadTimeoutSeconds = 120;
// A download may move to a mirror, but not endlessly.
constexpr int kDownloadRedirects = 5;
// The unpacking extracts here first and moves the bundle into place only
// once the whole archive is out, so no half-written bundle ever waits.
constexpr const char* kStagingFolderName = ".unpacking";
// The waiting bundle's assets wait beside it, so that the assets of the
// bundle in use never change while it runs; transfer() applies them.
constexpr const char* kWaitingAssetsName = "main.jsbundle.assets";
// Inside the staging folder: the archive's entries, and the version file
// until the bundle waits.
constexpr const char* kArchiveFolderName = "archive";
constexpr const char* kVersionTemporaryPrefix = ".version.tmp-";

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kDefaultMaxDownloadBytes = 64 * kMiB;
constexpr uint64_t kDefaultMaxUnpackedBytes = 256 * kMiB;
constexpr uint64_t kDefaultMaxEntries = 10000;
// What an unpacking must leave free, so that a bundle never fills the disk
// under the rest of the app.
constexpr uint64_t kFreeBytesAfterUnpacking = 64 * kMiB;

std::string parentFolder(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}

std::string join(const std::string& folder, const std::string& name) { return folder + "/" + name; }

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The largest values the bundle limits may be set to.
constexpr uint64_t kMaxEntriesLimit = 1000000;
constexpr uint64_t kMaxBytesLimit = 4096 * kMiB;

// A positive whole number from the settings, held to 1..max.
uint64_t limitSetting(const char* key, uint64_t fallback, uint64_t max) {
  return static_cast<uint64_t>(
      platform::Settings::positiveInteger(key, static_cast<int64_t>(fallback), 1, static_cast<int64_t>(max)));
}

platform::ZipArchive::Limits unpackLimits() {
  platform::ZipArchive::Limits limits;
  limits.maxEntries = limitSetting("maxBundleEntries", kDefaultMaxEntries, kMaxEntriesLimit);
  limits.maxTotalBytes = limitSetting("maxBundleUnpackedBytes", kDefaultMaxUnpackedBytes, kMaxBytesLimit);
  limits.minFreeBytes = kFreeBytesAfterUnpacking;
  return limits;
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

// Removes the item, saying so in the log when that fails.
bool removeLogged(const std::string& path) {
  std::string error;
  if (BundleStore::removeItem(path, &error)) return true;
  Log::format("delete file failed:%s err:%s", path.c_str(), error.c_str());
  return false;
}

// What a killed update leaves in the cache folder: download files,
// extraction folders, copies and version files half made, and assets whose
// bundle never came to wait beside them.
bool isDebris(const std::string& name, bool bundleWaits) {
  return endsWith(name, "_crypt") || endsWith(name, "_decrypt") || name == kStagingFolderName ||
         startsWith(name, "assets.tmp-") || startsWith(name, ".version.tmp-") ||
         (name == kWaitingAssetsName && !bundleWaits);
}

void removeDebrisIn(const std::string& cacheFolder) {
  const bool bundleWaits = BundleStore::itemExists(join(cacheFolder, "main.jsbundle"));
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(cacheFolder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (isDebris(name, bundleWaits)) names.push_back(name);
  }
  for (const std::string& name : names) {
    std::string error;
    if (BundleStore::removeItem(join(cacheFolder, name), &error)) {
      Log::format("removed stale update file:%s", name.c_str());
    } else {
      Log::format("remove stale update file failed:%s err:%s", name.c_str(), error.c_str());
    }
  }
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
// The bundle store

std::string XQUpdateUtils::cachePath() {
  const std::string path = join(platform::Container::cachesPath(), "XQJsCache");
  std::string error;
  if (!BundleStore::itemExists(path) && !BundleStore::createFolder(path, &error)) {
    Log::format("create folder failed:%s err:%s", path.c_str(), error.c_str());
  }
  // The folder checked at start, even if a link on the way is swapped later.
  return platform::DeviceRoot::pinnedPath(path);
}

std::string XQUpdateUtils::downloadPath() { return join(cachePath(), "main.jsbundle"); }

std::string XQUpdateUtils::newBundlePath() { return join(parentFolder(downloadPath()), "index.ios.bundle"); }

std::string XQUpdateUtils::dependenciesPath() { return join(parentFolder(newBundlePath()), "assets"); }

std::string XQUpdateUtils::bundleVersion() {
  const std::string path = join(cachePath(), "version");
  const platform::LocalFile file = platform::Files::readLocal(path);
  if (!file.contents) {
    if (!file.missing) Log::format("version file refused, so there is no version: %s: %s", path.c_str(), file.refusal.c_str());
    return kNoVersion;
  }
  const auto answer = platform::Json::parse(*file.contents);
  if (!answer || !answer->isDictionary()) return kNoVersion;
  const platform::Value& version = (*answer)["fileVersion"];
  return version.isText() ? version.text() : kNoVersion;
}

bool XQUpdateUtils::needToUpgrade() { return BundleStore::itemExists(downloadPath()); }

void XQUpdateUtils::removeStaleUpdateFiles() { removeDebrisIn(cachePath()); }

// The assets go first, file by file, and the bundle last: until it has
// moved, the bundle still waits, so a kill anywhere in between makes the
// next launch run transfer() again, which finishes the merge; the old
// bundle never runs on half-merged assets. The merge's renames reach the
// disk together, in one flush, before the bundle's rename; a second flush
// makes that rename durable.
std::optional<std::string> XQUpdateUtils::transfer() {
  if (!needToUpgrade()) return std::nullopt;
  const std::string waitingBundle = downloadPath();
  const std::string cacheFolder = parentFolder(waitingBundle);
  const std::string waitingAssets = join(cacheFolder, kWaitingAssetsName);
  std::string error;
  // Only a folder is ever put there; anything else is not the bundle's.
  if (BundleStore::itemExists(waitingAssets) && !BundleStore::isFolder(waitingAssets)) {
    removeLogged(waitingAssets);
  }
  if (BundleStore::itemExists(waitingAssets)) {
    size_t movesLeft = transferMoveLimit_.value_or(0);
    if (!BundleStore::mergeFolder(waitingAssets, dependenciesPath(), &error,
                                  transferMoveLimit_ ? &movesLeft : nullptr) ||
        !BundleStore::syncFileSystem(cacheFolder, &error)) {
      Log::format("merge assets failed:%s err:%s", waitingAssets.c_str(), error.c_str());
      return std::nullopt;
    }
  }
  const std::string bundlePath = newBundlePath();
  if (BundleStore::itemExists(bundlePath) && !BundleStore::removeItem(bundlePath, &error)) {
    Log::format("delete bundle path failed:%s err:%s", bundlePath.c_str(), error.c_str());
  }
  if (!BundleStore::moveItem(waitingBundle, bundlePath, &error)) {
    Log::format("move bundle failed:%s err:%s", waitingBundle.c_str(), error.c_str());
    return std::nullopt;
  }
  if (!BundleStore::syncItem(cacheFolder, &error)) {
    Log::format("sync failed:%s err:%s", cacheFolder.c_str(), error.c_str());
  }
  if (!canUseNewBundle()) return std::nullopt;
  return bundlePath;
}

bool XQUpdateUtils::checkDependencies() {
  const std::string path = dependenciesPath();
  if (BundleStore::isFolder(path)) return true;
  if (BundleStore::itemExists(path) && !removeLogged(path)) return false;
  return copyImages();
}

bool XQUpdateUtils::copyImages() {
  const auto bundle = platform::Bundle::main();
  const std::string source = bundle ? join(bundle->bundlePath(), "assets") : "assets";
  std::string error;
  if (!BundleStore::copyItem(source, dependenciesPath(), &error)) {
    Log::format("copy images error:%s", error.c_str());
    return false;
  }
  return true;
}

bool XQUpdateUtils::canUseNewBundle() {
  const std::string path = newBundlePath();
  if (!BundleStore::itemExists(path)) return false;
  // A bundle that could not be read within the limits counts as absent, so
  // the built-in bundle runs instead.
  const std::string refusal = platform::Files::localRefusal(path, unpackLimits().maxTotalBytes);
  if (!refusal.empty()) {
    Log::format("cached bundle refused, the built-in bundle runs: %s: %s", path.c_str(), refusal.c_str());
    return false;
  }
  return checkDependencies();
}

bool XQUpdateUtils::rollback() {
  const std::string path = newBundlePath();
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
  const std::string path = join(cachePath(), "version");
  if (!platform::Files::writeAtomically(path, *text, true)) logWriteFailure(path, std::strerror(errno));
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

namespace {

enum class Unpacked { kNotOpened, kFailed, kExtracted };

// Names in the cache folder that belong to the store: an archive may not
// put anything of its own there.
bool isStoreName(const std::string& name) {
  return name == "index.ios.bundle" || name == "version" || name == kWaitingAssetsName ||
         name == kStagingFolderName || isDebris(name, true);
}

// Extracts the archive into the folder `archiveFolder`, within the limits.
// It is a bundle only with a regular file "main.jsbundle" at its root and,
// when it has assets, an "assets" folder; its other entries may not take a
// name of the store's.
Unpacked extractBundle(const std::string& path, const std::string& archiveFolder, std::string* failure) {
  platform::ZipArchive archive;
  if (!archive.open(path)) return Unpacked::kNotOpened;
  const bool extracted = archive.extractAll(archiveFolder, true, unpackLimits());
  archive.close();
  if (!extracted) return Unpacked::kFailed;
  if (!BundleStore::isPlainFile(join(archiveFolder, "main.jsbundle"))) {
    *failure = "no main.jsbundle file at the archive's root";
    return Unpacked::kFailed;
  }
  const std::string assets = join(archiveFolder, "assets");
  if (BundleStore::itemExists(assets) && !BundleStore::isFolder(assets)) {
    *failure = "assets in the archive is not a folder";
    return Unpacked::kFailed;
  }
  std::error_code ec;
  for (std::filesystem::directory_iterator it(archiveFolder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (isStoreName(name)) {
      *failure = "the archive's " + name + " would replace the cache folder's own";
      return Unpacked::kFailed;
    }
  }
  if (ec) {
    *failure = "cannot list " + archiveFolder + ": " + ec.message();
    return Unpacked::kFailed;
  }
  return Unpacked::kExtracted;
}

}  // namespace

// The archive is extracted into <staging>/archive and the version file
// written beside it, then all of it is flushed to disk at once; only then
// does anything move into the cache folder (stageWaitingBundleLocked).
void XQUpdateUtils::unzipDownloadedBundle(uint64_t update, const std::string& path) {
  if (isStopped(update)) return;
  const std::string cacheFolder = parentFolder(downloadPath());
  const std::string staging = join(cacheFolder, kStagingFolderName);
  if (BundleStore::itemExists(staging)) removeLogged(staging);

  std::optional<std::string> versionText;
  {
    std::lock_guard<platform::CheckedMutex> lock(mutex_);
    versionText = platform::Json::write(fileObj_);
  }
  std::string error;
  std::string versionFile;
  Unpacked unpacked;
  try {
    unpacked = extractBundle(path, join(staging, kArchiveFolderName), &error);
    if (unpacked == Unpacked::kExtracted && !prepareVersionFile(staging, versionText, &versionFile, &error)) {
      unpacked = Unpacked::kFailed;
    }
    if (unpacked == Unpacked::kExtracted && !BundleStore::syncFileSystem(staging, &error)) unpacked = Unpacked::kFailed;
  } catch (const std::exception& exception) {
    error = exception.what();
    unpacked = Unpacked::kFailed;
  }
  bool staged = false;
  {
    std::lock_guard<platform::CheckedMutex> lock(mutex_);
    if (isStopped(update)) {
      if (BundleStore::itemExists(staging)) removeLogged(staging);
      return;
    }
    if (unpacked == Unpacked::kExtracted) staged = stageWaitingBundleLocked(staging, cacheFolder, versionFile, &error);
    if (BundleStore::itemExists(staging)) removeLogged(staging);
    cleanLocked();
  }
  if (unpacked == Unpacked::kNotOpened) {
    Log::format("unzip open file failed:%s", path.c_str());
  } else if (!staged) {
    Log::format("unzip file failed:%s to:%s%s%s", path.c_str(), cacheFolder.c_str(), error.empty() ? "" : " err:",
                error.c_str());
  }
  reportOnMainQueue(update, staged ? kUnzipDone : kUnzipFailed);
}

// Writes the update answer into a new file in `staging`, to become the
// version file once the bundle waits. No answer, or one that is no JSON,
// fails the unpacking: a bundle never waits without its version.
bool XQUpdateUtils::prepareVersionFile(const std::string& staging, const std::optional<std::string>& text,
                                       std::string* versionFile, std::string* error) {
  if (!text) {
    *error = "the update answer cannot be written as JSON";
    return false;
  }
  std::optional<std::string> written = BundleStore::writeNewFile(staging, kVersionTemporaryPrefix, *text, error);
  if (!written) return false;
  *versionFile = *written;
  return true;
}

// Moves the flushed bundle into the waiting place: its assets and the
// archive's other entries first, then, once those renames are on disk, the
// bundle and its version file, so that a bundle waits only with all it
// needs. A bundle already waiting gives way, the bundle before its assets
// for the same reason. When a step fails, nothing is left waiting and the
// version file is not the new one's.
bool XQUpdateUtils::stageWaitingBundleLocked(const std::string& staging, const std::string& cacheFolder,
                                             const std::string& versionFile, std::string* error) {
  const std::string waitingBundle = join(cacheFolder, "main.jsbundle");
  const std::string waitingAssets = join(cacheFolder, kWaitingAssetsName);
  const std::string versionPath = join(cacheFolder, "version");
  const std::string archiveFolder = join(staging, kArchiveFolderName);
  const std::string stagedBundle = join(staging, "main.jsbundle");
  const std::string stagedAssets = join(archiveFolder, "assets");
  bool versionMoved = false;
  const bool ok = [&] {
    if (BundleStore::itemExists(waitingBundle) && !BundleStore::removeItem(waitingBundle, error)) return false;
    if (BundleStore::itemExists(waitingAssets) && !BundleStore::removeItem(waitingAssets, error)) return false;
    if (BundleStore::isFolder(stagedAssets) && !BundleStore::moveItem(stagedAssets, waitingAssets, error)) return false;
    // The bundle leaves the archive's folder, whose rest lands in the cache
    // folder by the same relative paths.
    if (!BundleStore::moveItem(join(archiveFolder, "main.jsbundle"), stagedBundle, error)) return false;
    if (!BundleStore::mergeFolder(archiveFolder, cacheFolder, error)) return false;
    if (!BundleStore::syncItem(cacheFolder, error)) return false;
    if (!BundleStore::moveItem(stagedBundle, waitingBundle, error)) return false;
    std::error_code ec;
    std::filesystem::rename(versionFile, versionPath, ec);
    if (ec) {
      *error = "cannot move " + versionFile + " to " + versionPath + ": " + ec.message();
      return false;
    }
    versionMoved = true;
    return BundleStore::syncItem(cacheFolder, error);
  }();
  if (ok) return true;
  if (BundleStore::itemExists(waitingBundle)) removeLogged(waitingBundle);
  if (BundleStore::itemExists(waitingAssets)) removeLogged(waitingAssets);
  // Without the bundle, a new version would keep the next check from
  // offering it again.
  if (versionMoved) removeLogged(versionPath);
  return false;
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
