#include "URLConnection.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "CurlTransfer.h"
#include "RunLoop.h"

namespace platform {

namespace {

// The largest chunk handed to the delegate at once.
constexpr long kChunkSize = 64 * 1024;
// Delegate calls (chunks, mostly) waiting for the main thread at most. A full
// ring stops the transfer until the main thread has taken half of it.
constexpr size_t kRingSize = 8;

// One delegate call waiting in the ring. Its byte buffer is kept from one
// use to the next, so a chunk costs one copy and no allocation.
struct Event {
  enum class Kind { Response, Data, Finish, Fail };
  Kind kind = Kind::Data;
  Bytes data;
  HTTPURLResponse response;
  Error error;
};

}  // namespace

// State shared by the transfer thread and the main thread. The transfer
// thread fills the slots after the waiting ones; the main thread delivers
// them from the head, in order. Each side touches a slot only while it owns
// it, so the bytes are copied outside the lock. The main run loop is sent a
// delivery block only when none is queued, and the transfer thread is woken
// only when it waits for room; both are notified after the lock is let go.
struct URLConnection::Impl {
  URLRequest request;
  URLConnectionDelegate* delegate = nullptr;
  std::atomic<bool> cancelled{false};

  std::mutex mutex;
  std::condition_variable roomFreed;
  std::vector<Event> ring{kRingSize};
  size_t head = 0;     // the next slot to deliver
  size_t waiting = 0;  // filled slots from the head on
  bool deliveryQueued = false;
  bool transferWaits = false;

  bool responsePosted = false;  // transfer thread only

  void transfer(const std::shared_ptr<URLConnection>& connection);
  bool handOver(const std::shared_ptr<URLConnection>& connection, const CurlTransfer& transfer, const uint8_t* data,
                size_t size);
  bool postResponseOnce(const std::shared_ptr<URLConnection>& connection, const CurlTransfer& transfer);
  template <typename Fill>
  bool post(const std::shared_ptr<URLConnection>& connection, Fill fill);
  Event* waitForRoom();
  void deliver(const std::shared_ptr<URLConnection>& connection);
  void call(URLConnection& connection, const Event& event);
};

void URLConnection::Impl::transfer(const std::shared_ptr<URLConnection>& connection) {
  CurlTransfer transfer(request, CurlTransfer::TimeoutKind::Idle);
  transfer.setCancelFlag(&cancelled);
  transfer.setChunkSize(kChunkSize);
  transfer.setBodySink([&](const uint8_t* data, size_t size) { return handOver(connection, transfer, data, size); });
  std::optional<Error> error = transfer.perform();
  if (cancelled) return;
  if (error) {
    post(connection, [&](Event& event) {
      event.kind = Event::Kind::Fail;
      event.error = *error;
    });
    return;
  }
  // A body-less answer still has its response.
  if (!postResponseOnce(connection, transfer)) return;
  post(connection, [](Event& event) { event.kind = Event::Kind::Finish; });
}

bool URLConnection::Impl::handOver(const std::shared_ptr<URLConnection>& connection, const CurlTransfer& transfer,
                                   const uint8_t* data, size_t size) {
  if (!postResponseOnce(connection, transfer)) return false;
  return post(connection, [data, size](Event& event) {
    event.kind = Event::Kind::Data;
    event.data.assign(data, data + size);
  });
}

bool URLConnection::Impl::postResponseOnce(const std::shared_ptr<URLConnection>& connection,
                                           const CurlTransfer& transfer) {
  if (responsePosted) return true;
  responsePosted = true;
  return post(connection, [&](Event& event) {
    event.kind = Event::Kind::Response;
    event.response = transfer.response();
  });
}

// Fills the next free slot on the transfer thread and has it delivered on
// the main run loop; false when the connection was cancelled meanwhile.
template <typename Fill>
bool URLConnection::Impl::post(const std::shared_ptr<URLConnection>& connection, Fill fill) {
  Event* slot = waitForRoom();
  if (!slot) return false;
  fill(*slot);
  bool queueDelivery = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    ++waiting;
    queueDelivery = !deliveryQueued;
    deliveryQueued = true;
  }
  if (queueDelivery) RunLoop::main().perform([connection] { connection->impl_->deliver(connection); });
  return true;
}

// The free slot after the waiting ones; when the ring is full, waits until
// the main thread has emptied half of it. nullptr once cancelled.
Event* URLConnection::Impl::waitForRoom() {
  std::unique_lock<std::mutex> lock(mutex);
  if (waiting == kRingSize) {
    transferWaits = true;
    roomFreed.wait(lock, [this] { return waiting <= kRingSize / 2 || cancelled; });
    transferWaits = false;
  }
  if (cancelled) return nullptr;
  return &ring[(head + waiting) % kRingSize];
}

// Runs on the main run loop: the calls that were waiting when it began, in
// order, then a new turn behind whatever else the loop has queued if more
// came meanwhile. Nothing reaches the delegate once cancel() has returned on
// the main thread.
void URLConnection::Impl::deliver(const std::shared_ptr<URLConnection>& connection) {
  size_t turn = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    turn = waiting;
  }
  for (size_t i = 0; i < turn; ++i) {
    if (!cancelled && delegate) call(*connection, ring[head]);
    bool wakeTransfer = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      head = (head + 1) % kRingSize;
      --waiting;
      wakeTransfer = transferWaits && waiting == kRingSize / 2;
    }
    if (wakeTransfer) roomFreed.notify_one();
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (waiting == 0) {
      deliveryQueued = false;
      return;
    }
  }
  RunLoop::main().perform([connection] { connection->impl_->deliver(connection); });
}

void URLConnection::Impl::call(URLConnection& connection, const Event& event) {
  switch (event.kind) {
    case Event::Kind::Response:
      delegate->connectionDidReceiveResponse(connection, event.response);
      break;
    case Event::Kind::Data:
      delegate->connectionDidReceiveData(connection, event.data);
      break;
    case Event::Kind::Finish:
      delegate->connectionDidFinishLoading(connection);
      break;
    case Event::Kind::Fail:
      delegate->connectionDidFailWithError(connection, event.error);
      break;
  }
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
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->cancelled = true;
  }
  impl_->roomFreed.notify_all();
}

}  // namespace platform
