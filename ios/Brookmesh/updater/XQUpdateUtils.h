// XQUpdateUtils: the app's script-bundle updater, one shared instance per
// process. It asks the interface server whether a newer bundle exists,
// downloads the encrypted archive as a stream (MD5 of the raw bytes,
// AES-128-ECB decryption, both written to temporary files), checks the
// digest, and unpacks the archive into the cache folder, where the next
// launch applies it. Each step reaches the delegate as a result code:
//
//   code  meaning                thread
//   0     no update / failed     the check's URL session queue
//   1     check started          the caller of checkUpdate()
//   2     update available       the check's URL session queue
//   3     download started       the check's URL session queue
//   4     download verified      main
//   5     download failed        main
//   6     decryption error       main
//   8     unpacking failed       main queue, asynchronously
//   9     unpacking done         main queue, asynchronously
//
// The update moves through four phases, one at a time, under the updater's
// lock (moveLocked() makes every move); the codes sent on each move:
//
//   idle ----------- checkUpdate(): 1 -----------------------> checking
//   checking ------- no server, no offer, refused answer: 0 --> idle
//   checking ------- offer: 2; unusable address or digest: 0 -> idle
//   checking ------- offer: 2, 3, the transfer starts -------> downloading
//   downloading ---- refused length, failed write, transfer
//                    or digest: 5; failed final step: 6 -----> idle
//   downloading ---- whole and verified: 4 ------------------> unpacking
//   unpacking ------ extracted and waiting: 9; refused: 8 ---> idle
//   any ------------ stopLoading(): no code -----------------> idle
//
// Codes 0, 5, 8, 9 and the 6 of a failed final step end an update: the
// phase is already idle (isLoading() false) when they arrive. A 6 for a
// chunk or for a cryptor that could not be made leaves the download
// running.
//
// The updater holds the state and makes the moves; each step's work is done
// by a part that knows nothing of it:
//
//   checking     UpdateCheck     the check's request, the reading of its answer
//   checking     BundleDownload  the offer's address and digest, the download's
//                                request, key and size limit
//   downloading  DownloadSink    each chunk: digest, decryption, both files
//   unpacking    BundleUnpack    the archive staged, then applied or discarded
//   any          BundleCache     the cache folder, its files and the steps that
//                                change it (the bundle store below forwards to it)
//
// stopLoading() may be called from any thread, from inside the delegate too:
// once it returns, no further code of the stopped update is sent and nothing
// of it is applied. (A code that another thread was already handing to the
// delegate when stopLoading() began is not taken back: waiting for it could
// wait for the caller itself.) The delegate is never called with the
// updater's lock held, so it may wait on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BundleCache.h"
#include "DownloadSink.h"
#include "XQUpdateDelegate.h"
#include "foundation/CheckedMutex.h"
#include "foundation/DispatchQueue.h"
#include "foundation/URLConnection.h"
#include "foundation/URLSession.h"
#include "foundation/Value.h"

class XQUpdateUtils : public platform::URLConnectionDelegate {
 public:
  enum ResultCode : int {
    kNoUpdate = 0,
    kCheckStarted = 1,
    kUpdateAvailable = 2,
    kDownloadStarted = 3,
    kDownloadVerified = 4,
    kDownloadFailed = 5,
    kDecryptionError = 6,
    kUnzipFailed = 8,
    kUnzipDone = 9,
  };

  static XQUpdateUtils& shareInstance();

  // --- The bundle store, BundleCache's (BundleCache.h). Every path method
  // creates the cache folder when it is missing.
  static std::string cachePath() { return BundleCache::cachePath(); }
  static std::string downloadPath() { return BundleCache::downloadPath(); }  // <cache>/main.jsbundle
  static std::string newBundlePath() { return BundleCache::newBundlePath(); }  // <cache>/index.ios.bundle
  static std::string dependenciesPath() { return BundleCache::dependenciesPath(); }  // <cache>/assets
  // "fileVersion" of the version file when it is a text, else "1.0".
  static std::string bundleVersion() { return BundleCache::bundleVersion(); }
  // True when a bundle waits at downloadPath().
  [[nodiscard]] static bool needToUpgrade() { return BundleCache::needToUpgrade(); }
  // Removes what an update killed half-way left in the cache folder. Each
  // launch and each check run it, while no update runs.
  static void removeStaleUpdateFiles() { BundleCache::removeStaleUpdateFiles(); }

  // Applies a waiting bundle: merges its assets over the cache's "assets"
  // file by file, then moves it onto newBundlePath(). Its path when that
  // worked and the assets are in place, else nullopt. Killed half-way, it
  // leaves the bundle waiting, and the next call finishes the merge.
  [[nodiscard]] std::optional<std::string> transfer() { return BundleCache::transfer(transferMoveLimit_); }
  // True when the cache's "assets" is (or has just been made) a folder.
  [[nodiscard]] bool checkDependencies() { return BundleCache::checkDependencies(); }
  // Copies the app bundle's "assets" folder to dependenciesPath().
  [[nodiscard]] bool copyImages() { return BundleCache::copyImages(); }
  // True when a cached bundle exists and its assets are in place.
  [[nodiscard]] bool canUseNewBundle() { return BundleCache::canUseNewBundle(); }
  // Removes the cached bundle; true when nothing is left there.
  [[nodiscard]] bool rollback() { return BundleCache::rollback(); }

  // --- The update.
  // Starts one check unless one is running ("is checking" is logged then).
  void checkUpdate();
  // Validates the address and the digest text, sends 3, prepares the
  // temporary files and starts the transfer.
  void startDownload(const std::string& fileUrl);
  // Sets both temporary paths and opens both files empty.
  void initDownloadPath();
  // Writes fileObj() as the version file.
  void finishDownLoad();
  // Queues the unpacking of the decrypted archive on the update queue.
  void unzipFile(const std::string& path);
  // Ends an update: clears the busy flag, closes and removes the temporary
  // files.
  void clean();
  // Cancels the running update silently: no further code of it arrives.
  void stopLoading();

  // The transfer's callbacks, on the main thread.
  void connectionDidReceiveResponse(platform::URLConnection& connection,
                                    const platform::HTTPURLResponse& response) override;
  void connectionDidReceiveData(platform::URLConnection& connection, const platform::Bytes& data) override;
  void connectionDidFinishLoading(platform::URLConnection& connection) override;
  void connectionDidFailWithError(platform::URLConnection& connection, const platform::Error& error) override;

  // --- State. The delegate is not owned.
  XQUpdateDelegate* delegate() const { return delegate_.load(); }
  void setDelegate(XQUpdateDelegate* delegate) { delegate_.store(delegate); }
  // False while the phase is idle.
  bool isLoading() const;

  std::shared_ptr<platform::URLConnection> conn() const;
  // The connection becomes the running transfer of the current update: its
  // callbacks are taken once initDownloadPath() has prepared the files.
  void setConn(std::shared_ptr<platform::URLConnection> conn);
  std::string originalMd5() const;
  void setOriginalMd5(std::string md5);
  std::string originalDecryptMd5() const;
  void setOriginalDecryptMd5(std::string key);
  std::string downloadTmpPath() const;
  void setDownloadTmpPath(std::string path);
  std::string decryptTmpPath() const;
  void setDecryptTmpPath(std::string path);
  platform::Value fileObj() const;
  void setFileObj(platform::Value fileObj);

  // Tests: transfer() stops after this many file moves of the merge, as a
  // kill would stop it; nullopt lets it run through.
  void stopTransferAfterMovesForTesting(std::optional<size_t> moves) { transferMoveLimit_ = moves; }

  // The app uses shareInstance(); tests and benchmarks make their own.
  XQUpdateUtils();
  ~XQUpdateUtils() override;
  XQUpdateUtils(const XQUpdateUtils&) = delete;
  XQUpdateUtils& operator=(const XQUpdateUtils&) = delete;

 private:
  enum class Phase { kIdle, kChecking, kDownloading, kUnpacking };

  // Everything below that ends in "Locked" expects mutex_ to be held, and
  // asserts it in debug builds.
  void startDownload(uint64_t update, const std::string& fileUrl);
  void sendUpdateCheckRequest(uint64_t update);
  void handleUpdateCheckResponse(uint64_t update, const platform::Bytes& body,
                                 const std::optional<platform::HTTPURLResponse>& response,
                                 const std::optional<platform::Error>& error);
  void unzipDownloadedBundle(uint64_t update, const std::string& path);
  void reportOnMainQueue(uint64_t update, int code);

  // A copy of a field read under the lock, and a field set under it.
  template <typename T>
  T load(const T& field) const;
  template <typename T>
  void store(T& field, T value);

  // The one place the phase changes. A move of a stopped update is refused:
  // false then, and the caller sends no code and takes no further step.
  bool moveLocked(uint64_t update, Phase next);
  // Sends the code unless the update was stopped; true while it goes on.
  bool send(uint64_t update, int code);
  bool sendAll(uint64_t update, const std::vector<int>& codes);
  // Ends the update with `code`: idle and cleaned up, then the code is sent.
  // Nothing happens when the update was stopped.
  void end(uint64_t update, int code);
  // Safe with or without the lock: the mark only grows, and only under it.
  bool isStopped(uint64_t update) const { return update < stoppedBelow_.load(); }
  bool isCurrentTransferLocked(const platform::URLConnection& connection) const;
  platform::DispatchQueue& updateQueueLocked();
  void queueUnzipLocked(uint64_t update, const std::string& path);
  void cleanLocked();
  void abortTransferLocked();
  void initDownloadPathLocked();
  void closeFilesLocked();

  std::atomic<XQUpdateDelegate*> delegate_{nullptr};

  // Guards the fields below. It is never held while the delegate runs, and
  // nothing under it waits for another thread.
  mutable platform::CheckedMutex mutex_;
  Phase phase_ = Phase::kIdle;
  // Each check takes the next number, which stays the current update's
  // until the next check; stopLoading() moves the number on and marks every
  // update below it stopped, so that the steps and codes still queued for a
  // stopped update drop themselves.
  uint64_t update_ = 0;
  std::atomic<uint64_t> stoppedBelow_{0};
  std::optional<size_t> transferMoveLimit_;
  // The running download's files, digest and cryptor; null between downloads.
  std::unique_ptr<DownloadSink> sink_;
  std::unique_ptr<platform::DispatchQueue> updateQueue_;
  std::shared_ptr<platform::URLSession> checkSession_;
  std::shared_ptr<platform::URLConnection> conn_;
  std::string originalMd5_;
  std::string originalDecryptMd5_;
  std::string downloadTmpPath_;
  std::string decryptTmpPath_;
  platform::Value fileObj_;
  // Expires with the updater; blocks queued on the main queue look at it.
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};
