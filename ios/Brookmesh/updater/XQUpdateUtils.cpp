/*
 * Runs one bundle update as a chain of steps, each carrying its update number. checkUpdate() takes
 * a number and queues the check on the update queue. The check's session callback reads the offer
 * and starts the transfer. The connection callbacks feed the sink and, once the download is
 * verified, queue the unpacking, whose result is posted to the main queue. Shared fields live
 * under mutex_. Each step decides under the lock, releases it, then sends its codes, so a delegate
 * that calls back in finds the lock free. Because stopLoading() can raise the stop mark at any
 * moment, every step checks isStopped() again after each delegate call and after retaking the
 * lock.
 */
#include "XQUpdateUtils.h"

#include "BundleCache.h"
#include "BundleDownload.h"
#include "BundleUnpack.h"
#include "UpdateCheck.h"
#include "foundation/Json.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"

using platform::Log;

namespace {

// Label of the update queue, which updateQueueLocked() creates on first use.
constexpr const char* kUpdateQueueLabel = "xq_updateQueue";

// The code that a finished transfer ends with.
int finishCode(DownloadSink::Outcome outcome) {
  // kFailed breaks out of the switch so that it shares the final return (kDownloadFailed, 5) with
  // any value the switch does not name.
  switch (outcome) {
    case DownloadSink::Outcome::kVerified:
      return XQUpdateUtils::kDownloadVerified;
    case DownloadSink::Outcome::kDecryptionFailed:
      return XQUpdateUtils::kDecryptionError;
    case DownloadSink::Outcome::kFailed:
      break;
  }
  return XQUpdateUtils::kDownloadFailed;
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
    // The queue is moved out under the lock but destroyed outside it, because its pending blocks
    // take mutex_ themselves and could not run while this thread held it.
    queue = std::move(updateQueue_);
  }
  queue.reset();
  std::lock_guard<platform::CheckedMutex> lock(mutex_);
  // A transfer still running is cancelled, then the sink is dropped, which closes both temporary
  // files.
  if (conn_) conn_->cancel();
  closeFilesLocked();
}

// ---------------------------------------------------------------------------
// State

template <typename T>
T XQUpdateUtils::load(const T& field) const {
  std::lock_guard<platform::CheckedMutex> lock(mutex_);
  return field;
}

template <typename T>
void XQUpdateUtils::store(T& field, T value) {
  std::lock_guard<platform::CheckedMutex> lock(mutex_);
  field = std::move(value);
}

bool XQUpdateUtils::isLoading() const { return load(phase_) != Phase::kIdle; }
std::shared_ptr<platform::URLConnection> XQUpdateUtils::conn() const { return load(conn_); }
std::string XQUpdateUtils::originalMd5() const { return load(originalMd5_); }
void XQUpdateUtils::setOriginalMd5(std::string md5) { store(originalMd5_, std::move(md5)); }
std::string XQUpdateUtils::originalDecryptMd5() const { return load(originalDecryptMd5_); }
void XQUpdateUtils::setOriginalDecryptMd5(std::string key) { store(originalDecryptMd5_, std::move(key)); }
std::string XQUpdateUtils::downloadTmpPath() const { return load(downloadTmpPath_); }
void XQUpdateUtils::setDownloadTmpPath(std::string path) { store(downloadTmpPath_, std::move(path)); }
std::string XQUpdateUtils::decryptTmpPath() const { return load(decryptTmpPath_); }
void XQUpdateUtils::setDecryptTmpPath(std::string path) { store(decryptTmpPath_, std::move(path)); }
platform::Value XQUpdateUtils::fileObj() const { return load(fileObj_); }
void XQUpdateUtils::setFileObj(platform::Value fileObj) { store(fileObj_, std::move(fileObj)); }

void XQUpdateUtils::setConn(std::shared_ptr<platform::URLConnection> conn) {
  std::lock_guard<platform::CheckedMutex> lock(mutex_);
  conn_ = std::move(conn);
  if (conn_) moveLocked(update_, Phase::kDownloading);
}

bool XQUpdateUtils::moveLocked(uint64_t update, Phase next) {
  mutex_.assertHeld();
  if (isStopped(update)) return false;
  phase_ = next;
  return true;
}

bool XQUpdateUtils::send(uint64_t update, int code) {
  if (isStopped(update)) return false;
  // The delegate is read afresh for each code, so a delegate swapped mid-update receives the later
  // codes.
  if (XQUpdateDelegate* target = delegate_.load()) target->updateCheckResult(code);
  return !isStopped(update);  // the delegate may have stopped it
}

bool XQUpdateUtils::sendAll(uint64_t update, const std::vector<int>& codes) {
  for (int code : codes) {
    // Stops at the first code after which the update counts as stopped; the remaining codes are
    // dropped unsent.
    if (!send(update, code)) return false;
  }
  return true;
}

void XQUpdateUtils::end(uint64_t update, int code) {
  {
    std::lock_guard<platform::CheckedMutex> lock(mutex_);
    // A stopped update returns without cleaning: stopLoading() has already cleaned, and the files
    // and phase may now belong to a newer update.
    if (isStopped(update)) return;
    cleanLocked();
  }
  // Sent only after the lock is released; send() repeats the stop check in case a stop happened in
  // between.
  send(update, code);
}

void XQUpdateUtils::clean() {
  std::lock_guard<platform::CheckedMutex> lock(mutex_);
  cleanLocked();
}

void XQUpdateUtils::cleanLocked() {
  // Uses update_ itself: after stopLoading() that number equals the stop mark, so it is not
  // stopped and the move to idle is made.
  moveLocked(update_, Phase::kIdle);
  closeFilesLocked();
  // The files are closed first, then removed by their recorded paths.
  DownloadSink::removeFiles(downloadTmpPath_, decryptTmpPath_);
}

void XQUpdateUtils::stopLoading() {
  std::lock_guard<platform::CheckedMutex> lock(mutex_);
  // The running update and every step still queued for it now count as
  // stopped; the next number is not, so the move to idle is made.
  stoppedBelow_ = ++update_;
  abortTransferLocked();
}

// Ends the running transfer; the caller sends the code, if any, once the
// lock is released.
void XQUpdateUtils::abortTransferLocked() {
  if (conn_) conn_->cancel();
  cleanLocked();
}

void XQUpdateUtils::closeFilesLocked() {
  mutex_.assertHeld();
  sink_.reset();
}

platform::DispatchQueue& XQUpdateUtils::updateQueueLocked() {
  mutex_.assertHeld();
  // Created under the lock, so two threads racing here cannot both create the queue.
  if (!updateQueue_) updateQueue_ = std::make_unique<platform::DispatchQueue>(kUpdateQueueLabel);
  return *updateQueue_;
}

// ---------------------------------------------------------------------------
// The check

void XQUpdateUtils::checkUpdate() {
  // Numbers come from pre-incrementing update_, which starts at 0, so no update ever has number 0;
  // 0 here means no check was started.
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
  // The delegate runs here without the lock and may stop the update, hence the second stop check
  // under the lock below.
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
  // nullopt when no server is configured; the update then ends with code 0.
  std::optional<platform::URLRequest> request = UpdateCheck::request();
  if (!request) return end(update, kNoUpdate);

  std::lock_guard<platform::CheckedMutex> lock(mutex_);
  if (isStopped(update)) return;
  // The session is kept in a member so it outlives this call. Each check replaces the previous
  // check's session.
  checkSession_ = platform::URLSession::make();
  auto task = checkSession_->dataTask(
      std::move(*request),
      [this, update](const platform::Bytes& body, const std::optional<platform::HTTPURLResponse>& response,
                     const std::optional<platform::Error>& error) {
        // The response arrives on the session's queue with the number it was sent for, so a
        // response to a stopped update drops itself.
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
  }
  // Covers every refused or failed answer: the phase goes idle and code 0 is sent.
  if (data.isNull()) return end(update, kNoUpdate);
  if (!send(update, kUpdateAvailable)) return;
  std::string fileUrl;
  {
    std::lock_guard<platform::CheckedMutex> lock(mutex_);
    if (isStopped(update)) return;
    // The offer's digest and key text are stored for the transfer callbacks, which read them later
    // under the lock. The address is copied out so the download can start without the lock.
    fileObj_ = data;
    originalMd5_ = data["fileMd5"].text();
    originalDecryptMd5_ = data["initKey"].text();
    fileUrl = data["fileUrl"].text();
  }
  startDownload(update, fileUrl);
}

// ---------------------------------------------------------------------------
// The download

void XQUpdateUtils::startDownload(const std::string& fileUrl) { startDownload(load(update_), fileUrl); }

void XQUpdateUtils::startDownload(uint64_t update, const std::string& fileUrl) {
  bool usable;
  {
    std::lock_guard<platform::CheckedMutex> lock(mutex_);
    if (isStopped(update)) return;
    // Decided under the lock because originalMd5_ is shared with the setters.
    usable = BundleDownload::isUsable(fileUrl, originalMd5_);
  }
  if (platform::hasControlCharacter(fileUrl)) Log::write("fileUrl refused:it holds a control character");
  if (!usable) return end(update, kNoUpdate);
  // Code 3 goes out before any file is opened, so a delegate that stops the update here leaves
  // nothing on disk.
  if (!send(update, kDownloadStarted)) return;

  std::lock_guard<platform::CheckedMutex> lock(mutex_);
  if (isStopped(update)) return;
  // The sink is in place before the connection starts, and the phase becomes downloading before
  // the lock is released.
  initDownloadPathLocked();
  // The callbacks wait for this lock, so they find the connection in place.
  conn_ = platform::URLConnection::start(BundleDownload::request(fileUrl), this);
  moveLocked(update, Phase::kDownloading);
}

void XQUpdateUtils::initDownloadPath() {
  std::lock_guard<platform::CheckedMutex> lock(mutex_);
  initDownloadPathLocked();
}

void XQUpdateUtils::initDownloadPathLocked() {
  mutex_.assertHeld();
  sink_.reset();  // closes the files of the paths about to be replaced
  // Opens both files empty, replacing whatever stood at those paths.
  sink_ = BundleDownload::openSink(cachePath(), originalMd5_);
  // The paths are kept apart from the sink so cleanLocked() can remove the files after the sink
  // has been closed.
  downloadTmpPath_ = sink_->rawPath();
  decryptTmpPath_ = sink_->plainPath();
}

bool XQUpdateUtils::isCurrentTransferLocked(const platform::URLConnection& connection) const {
  mutex_.assertHeld();
  // Late callbacks are ignored: from a cancelled or replaced connection, after the download ended,
  // or for a stopped update.
  return phase_ == Phase::kDownloading && conn_.get() == &connection && sink_ && !isStopped(update_);
}

void XQUpdateUtils::connectionDidReceiveResponse(platform::URLConnection& connection,
                                                 const platform::HTTPURLResponse& response) {
  uint64_t update;
  // -1 means no code to send.
  int code = -1;
  {
    std::lock_guard<platform::CheckedMutex> lock(mutex_);
    if (!isCurrentTransferLocked(connection)) return;
    update = update_;
    // A refused announced length cancels the transfer and ends the update with code 5.
    if (!sink_->acceptsLength(response.expectedContentLength)) {
      abortTransferLocked();
      code = kDownloadFailed;
    } else if (!sink_->startDecryption(BundleDownload::key(originalDecryptMd5_))) {
      // Code 6 here leaves the transfer running. The chunks are then kept raw, and the final step
      // later fails with 6.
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
    // One chunk can yield both codes: 6 first, then 5 when the chunk also failed and the transfer
    // was aborted.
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
    code = finishCode(sink_->finish(originalMd5_));
    // A verified download keeps its files, because the unpacking reads decryptTmpPath_. Any other
    // outcome cleans up and ends the update.
    if (code == kDownloadVerified) {
      moveLocked(update, Phase::kUnpacking);
    } else {
      cleanLocked();
    }
  }
  // Returns when the delegate stopped the update while handling code 4, or when the code was not
  // 4.
  if (!send(update, code) || code != kDownloadVerified) return;
  std::lock_guard<platform::CheckedMutex> lock(mutex_);
  if (isStopped(update)) return;
  // The decrypted path is read under the lock, together with the stop check.
  queueUnzipLocked(update, decryptTmpPath_);
}

void XQUpdateUtils::connectionDidFailWithError(platform::URLConnection& connection, const platform::Error&) {
  uint64_t update;
  {
    std::lock_guard<platform::CheckedMutex> lock(mutex_);
    if (!isCurrentTransferLocked(connection)) return;
    update = update_;
    // The phase goes idle and the files go before code 5 is sent.
    cleanLocked();
  }
  send(update, kDownloadFailed);
}

void XQUpdateUtils::finishDownLoad() {
  std::lock_guard<platform::CheckedMutex> lock(mutex_);
  // Nothing is written when the offer cannot be written as JSON.
  if (const auto text = platform::Json::write(fileObj_)) BundleCache::writeVersionFile(*text);
}

// ---------------------------------------------------------------------------
// The unpacking

void XQUpdateUtils::unzipFile(const std::string& path) {
  std::lock_guard<platform::CheckedMutex> lock(mutex_);
  // Tagged with the current number, so a later stopLoading() makes the queued unpacking drop
  // itself.
  queueUnzipLocked(update_, path);
}

void XQUpdateUtils::queueUnzipLocked(uint64_t update, const std::string& path) {
  // The path is captured by copy, so the block does not depend on the caller's string.
  updateQueueLocked().async([this, update, path] { unzipDownloadedBundle(update, path); });
}

// The archive is staged and flushed outside the lock; the staged bundle
// then becomes the waiting one under it, unless the update was stopped.
void XQUpdateUtils::unzipDownloadedBundle(uint64_t update, const std::string& path) {
  // The first check spares the staging work for an update already stopped.
  if (isStopped(update)) return;
  BundleUnpack unpack(path);
  // The offer is copied under the lock, then staged as JSON together with the archive.
  unpack.stage(platform::Json::write(load(fileObj_)));
  bool applied;
  {
    std::lock_guard<platform::CheckedMutex> lock(mutex_);
    // A stop during the staging discards it under the lock, so nothing of a stopped update is
    // applied.
    if (isStopped(update)) return unpack.discard();
    applied = unpack.apply();
    // Success or failure, the update goes idle and its temporary files are removed before the code
    // is reported.
    cleanLocked();
  }
  if (!applied) unpack.logFailure();
  reportOnMainQueue(update, applied ? kUnzipDone : kUnzipFailed);
}

void XQUpdateUtils::reportOnMainQueue(uint64_t update, int code) {
  // An updater other than the shared one may be gone by the time the main
  // queue runs the block; then the report is dropped.
  std::weak_ptr<const bool> alive = alive_;
  platform::RunLoop::main().perform([this, alive, update, code] {
    if (alive.lock()) send(update, code);
  });
}
