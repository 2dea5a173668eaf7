#include "URLConnection.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "CurlTransfer.h"
#include "RunLoop.h"

namespace platform {

namespace {

// The largest chunk handed to the delegate at once, and curl's receive
// buffer. Large chunks make fewer delegate calls, writes and lock round trips
// per byte; 256 KiB still fits a core's own cache beside the chunk's output.
constexpr size_t kChunkSize = 256 * 1024;
// Slots in the ring: chunks waiting for the main thread plus the one being
// filled. A full ring stops the transfer until the main thread has taken
// half of it. 2 MiB in all, reused, so they stay in the shared cache.
constexpr size_t kRingSize = 8;
// Calls delivered in one run loop turn at most, so that a fast transfer does
// not keep the loop's other blocks and timers waiting.
constexpr size_t kCallsPerTurn = 2 * kRingSize;

// One delegate call waiting in the ring. Its byte buffer is reserved once and
// kept from one use to the next: a chunk costs one copy and no allocation.
struct Event {
  enum class Kind { Response, Data, Finish, Fail };
  Kind kind = Kind::Data;
  Bytes data;
  HTTPURLResponse response;
  Error error;
};

}  // namespace

// State shared by the transfer thread and the main thread. Slots from the
// head on are waiting for the main thread; the slot after them may be open
// for filling. The transfer thread appends what curl gives it to the open
// slot, outside the lock, and makes it wait once it is full or the main
// thread is not delivering. So while the main thread is busy the pieces join
// into full chunks, and while it is idle each piece goes to it at once. A
// main thread that has delivered everything takes an open slot that is not
// being written to itself, so no bytes are left behind. The main run loop is
// sent a delivery block only when none is queued, and the transfer thread is
// woken only when it waits for room; both are notified after the lock is let
// go.
struct URLConnection::Impl {
  URLRequest request;
  URLConnectionDelegate* delegate = nullptr;
  std::atomic<bool> cancelled{false};

  std::mutex mutex;
  std::condition_variable roomFreed;
  std::vector<Event> ring;
  size_t head = 0;         // the next slot to deliver
  size_t waiting = 0;      // slots from the head on that wait for delivery
  bool fillOpen = false;   // the slot after the waiting ones takes bytes
  bool filling = false;    // the transfer thread is writing into it
  bool deliveryQueued = false;
  bool transferWaits = false;

  bool responsePosted = false;  // transfer thread only

  Impl();
  void transfer(const std::shared_ptr<URLConnection>& connection);
  bool handOver(const std::shared_ptr<URLConnection>& connection, const CurlTransfer& transfer, const uint8_t* data,
                size_t size);
  Event* openSlotForFilling();
  bool closeSlotAfterFilling(const std::shared_ptr<URLConnection>& connection);
  bool postResponseOnce(const std::shared_ptr<URLConnection>& connection, const CurlTransfer& transfer);
  template <typename Fill>
  bool post(const std::shared_ptr<URLConnection>& connection, Fill fill);
  bool waitForRoomLocked(std::unique_lock<std::mutex>& lock);
  bool publishLocked();
  void queueDelivery(const std::shared_ptr<URLConnection>& connection);
  void deliver(const std::shared_ptr<URLConnection>& connection);
  Event* nextToDeliver(size_t delivered, bool& turnEnds);
  void call(URLConnection& connection, const Event& event);
};

URLConnection::Impl::Impl() : ring(kRingSize) {
  for (Event& event : ring) event.data.reserve(kChunkSize);
}

void URLConnection::Impl::transfer(const std::shared_ptr<URLConnection>& connection) {
  CurlTransfer transfer(request, CurlTransfer::TimeoutKind::Idle);
  transfer.setCancelFlag(&cancelled);
  transfer.setChunkSize(static_cast<long>(kChunkSize));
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

// Copies one piece of the body into the ring, a chunk at most at a time.
bool URLConnection::Impl::handOver(const std::shared_ptr<URLConnection>& connection, const CurlTransfer& transfer,
                                   const uint8_t* data, size_t size) {
  if (!postResponseOnce(connection, transfer)) return false;
  while (size > 0) {
    Event* slot = openSlotForFilling();
    if (!slot) return false;
    const size_t part = std::min(size, kChunkSize - slot->data.size());
    slot->data.insert(slot->data.end(), data, data + part);
    data += part;
    size -= part;
    if (!closeSlotAfterFilling(connection)) return false;
  }
  return true;
}

// The open slot, or a new one once there is room, marked as being written
// to; nullptr once cancelled.
Event* URLConnection::Impl::openSlotForFilling() {
  std::unique_lock<std::mutex> lock(mutex);
  Event& slot = ring[(head + waiting) % kRingSize];
  if (!fillOpen) {
    if (!waitForRoomLocked(lock)) return nullptr;
    Event& fresh = ring[(head + waiting) % kRingSize];
    fresh.kind = Event::Kind::Data;
    fresh.data.clear();
    fillOpen = true;
    filling = true;
    return &fresh;
  }
  if (cancelled) return nullptr;
  filling = true;
  return &slot;
}

// Ends a write into the open slot; makes it wait for delivery when it is
// full or the main thread is not delivering.
bool URLConnection::Impl::closeSlotAfterFilling(const std::shared_ptr<URLConnection>& connection) {
  bool queue = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    filling = false;
    if (cancelled) return false;
    const Event& slot = ring[(head + waiting) % kRingSize];
    if (slot.data.size() == kChunkSize || !deliveryQueued) queue = publishLocked();
  }
  if (queue) queueDelivery(connection);
  return true;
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

// Puts a call other than a chunk in the ring after the bytes before it;
// false when the connection was cancelled meanwhile. Such calls are rare,
// so the slot is filled under the lock.
template <typename Fill>
bool URLConnection::Impl::post(const std::shared_ptr<URLConnection>& connection, Fill fill) {
  bool queue = false;
  {
    std::unique_lock<std::mutex> lock(mutex);
    if (fillOpen) queue = publishLocked();
    if (!waitForRoomLocked(lock)) return false;
    fill(ring[(head + waiting) % kRingSize]);
    fillOpen = true;
    queue = publishLocked() || queue;
  }
  if (queue) queueDelivery(connection);
  return true;
}

// Waits while no slot is free, until the main thread has emptied half of
// the ring; false once cancelled.
bool URLConnection::Impl::waitForRoomLocked(std::unique_lock<std::mutex>& lock) {
  if (waiting == kRingSize) {
    transferWaits = true;
    roomFreed.wait(lock, [this] { return waiting <= kRingSize / 2 || cancelled; });
    transferWaits = false;
  }
  return !cancelled;
}

// Makes the open slot wait for delivery; true when a delivery block must be
// queued for it.
bool URLConnection::Impl::publishLocked() {
  fillOpen = false;
  ++waiting;
  if (deliveryQueued) return false;
  deliveryQueued = true;
  return true;
}

void URLConnection::Impl::queueDelivery(const std::shared_ptr<URLConnection>& connection) {
  RunLoop::main().perform([connection] { connection->impl_->deliver(connection); });
}

// Runs on the main run loop: delivers the waiting calls in order, and those
// that come while it does, up to a turn's worth; then a new turn behind
// whatever else the loop has queued if more are left. Nothing reaches the
// delegate once cancel() has returned on the main thread.
void URLConnection::Impl::deliver(const std::shared_ptr<URLConnection>& connection) {
  for (size_t delivered = 0;; ++delivered) {
    bool turnEnds = false;
    Event* event = nextToDeliver(delivered, turnEnds);
    if (!event) {
      if (turnEnds) queueDelivery(connection);
      return;
    }
    if (!cancelled && delegate) call(*connection, *event);
    bool wakeTransfer = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      head = (head + 1) % kRingSize;
      --waiting;
      wakeTransfer = transferWaits && waiting == kRingSize / 2;
    }
    if (wakeTransfer) roomFreed.notify_one();
  }
}

// The head slot to deliver, taking an open slot that holds bytes and is not
// being written to when nothing else waits. nullptr when the turn ends:
// with `turnEnds` set if calls are left for a new turn, else with the
// delivery no longer queued.
Event* URLConnection::Impl::nextToDeliver(size_t delivered, bool& turnEnds) {
  std::lock_guard<std::mutex> lock(mutex);
  if (waiting == 0 && fillOpen && !filling && !ring[head].data.empty()) {
    fillOpen = false;
    waiting = 1;
  }
  if (waiting == 0) {
    deliveryQueued = false;
    return nullptr;
  }
  if (delivered == kCallsPerTurn) {
    turnEnds = true;
    return nullptr;
  }
  return &ring[head];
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
  std::weak_ptr<URLConnection> weak = connection;
  CurlTransfer::threads().start([connection] { connection->impl_->transfer(connection); },
                                [weak] {
                                  if (std::shared_ptr<URLConnection> held = weak.lock()) held->cancel();
                                });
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
