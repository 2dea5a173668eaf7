#include "URLConnection.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "CurlTransfer.h"
#include "RunLoop.h"

namespace platform {

namespace {
// The largest chunk handed to the delegate at once.
constexpr long kChunkSize = 64 * 1024;
}  // namespace

// State shared by the transfer thread and the blocks it posts to the main run
// loop. The thread hands over at most one chunk at a time: it waits until the
// main thread has delivered the previous one, so a slow main thread slows the
// transfer down instead of piling chunks up in memory.
struct URLConnection::Impl {
  URLRequest request;
  URLConnectionDelegate* delegate = nullptr;
  std::atomic<bool> cancelled{false};

  std::mutex mutex;
  std::condition_variable chunkTaken;
  bool chunkInFlight = false;

  bool responsePosted = false;  // transfer thread only

  using Call = std::function<void(URLConnectionDelegate&, URLConnection&)>;

  void transfer(const std::shared_ptr<URLConnection>& connection);
  bool handOver(const std::shared_ptr<URLConnection>& connection, const CurlTransfer& transfer, const uint8_t* data,
                size_t size);
  void postResponseOnce(const std::shared_ptr<URLConnection>& connection, const CurlTransfer& transfer);
  void post(const std::shared_ptr<URLConnection>& connection, Call call, bool releasesChunk = false);
};

void URLConnection::Impl::transfer(const std::shared_ptr<URLConnection>& connection) {
  CurlTransfer transfer(request, CurlTransfer::TimeoutKind::Idle);
  transfer.setCancelFlag(&cancelled);
  transfer.setChunkSize(kChunkSize);
  transfer.setBodySink([&](const uint8_t* data, size_t size) { return handOver(connection, transfer, data, size); });
  std::optional<Error> error = transfer.perform();
  if (cancelled) return;
  if (error) {
    post(connection, [error = *error](URLConnectionDelegate& d, URLConnection& c) { d.connectionDidFailWithError(c, error); });
    return;
  }
  postResponseOnce(connection, transfer);  // a body-less answer still has its response
  post(connection, [](URLConnectionDelegate& d, URLConnection& c) { d.connectionDidFinishLoading(c); });
}

bool URLConnection::Impl::handOver(const std::shared_ptr<URLConnection>& connection, const CurlTransfer& transfer,
                                   const uint8_t* data, size_t size) {
  postResponseOnce(connection, transfer);
  {
    std::unique_lock<std::mutex> lock(mutex);
    chunkTaken.wait(lock, [this] { return !chunkInFlight || cancelled; });
    if (cancelled) return false;
    chunkInFlight = true;
  }
  Bytes chunk(data, data + size);
  post(
      connection,
      [chunk = std::move(chunk)](URLConnectionDelegate& d, URLConnection& c) { d.connectionDidReceiveData(c, chunk); },
      true);
  return true;
}

void URLConnection::Impl::postResponseOnce(const std::shared_ptr<URLConnection>& connection,
                                           const CurlTransfer& transfer) {
  if (responsePosted) return;
  responsePosted = true;
  post(connection, [response = transfer.response()](URLConnectionDelegate& d, URLConnection& c) {
    d.connectionDidReceiveResponse(c, response);
  });
}

// Queues a delegate call on the main run loop. It is skipped there when the
// connection was cancelled first, so nothing reaches the delegate after
// cancel() has returned on the main thread.
void URLConnection::Impl::post(const std::shared_ptr<URLConnection>& connection, Call call, bool releasesChunk) {
  RunLoop::main().perform([connection, call = std::move(call), releasesChunk] {
    Impl& impl = *connection->impl_;
    if (!impl.cancelled && impl.delegate) call(*impl.delegate, *connection);
    if (releasesChunk) {
      std::lock_guard<std::mutex> lock(impl.mutex);
      impl.chunkInFlight = false;
      impl.chunkTaken.notify_all();
    }
  });
}

std::shared_ptr<URLConnection> URLConnection::start(URLRequest request, URLConnectionDelegate* delegate) {
  auto connection = std::make_shared<URLConnection>(std::move(request), delegate);
  // The thread holds the connection until the transfer has ended.
  std::thread([connection] { connection->impl_->transfer(connection); }).detach();
  return connection;
}

URLConnection::URLConnection(URLRequest request, URLConnectionDelegate* delegate) : impl_(std::make_shared<Impl>()) {
  impl_->request = std::move(request);
  impl_->delegate = delegate;
}

URLConnection::~URLConnection() = default;

void URLConnection::cancel() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->cancelled = true;
  impl_->chunkTaken.notify_all();
}

}  // namespace platform
