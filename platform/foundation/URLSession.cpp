#include "URLSession.h"

#include <atomic>

#include "CurlTransfer.h"

namespace platform {

std::shared_ptr<URLSession> URLSession::make() { return std::make_shared<URLSession>(); }

URLSession::URLSession() : queue_(std::make_unique<DispatchQueue>("URLSession")) {}

std::shared_ptr<URLSessionDataTask> URLSession::dataTask(URLRequest request, Completion completion) {
  return std::make_shared<URLSessionDataTask>(shared_from_this(), std::move(request), std::move(completion));
}

// The task's state lives apart from the task object: the transfer thread and
// the completion block hold it, so a task runs to its end even when nobody
// keeps the task or the session.
struct URLSessionDataTask::Impl {
  std::shared_ptr<URLSession> session;
  URLRequest request;
  URLSession::Completion completion;
  std::atomic<bool> started{false};
  std::atomic<bool> cancelled{false};

  static void transfer(const std::shared_ptr<Impl>& self);
  static void complete(const std::shared_ptr<Impl>& self, Bytes data, std::optional<HTTPURLResponse> response,
                       std::optional<Error> error);
};

void URLSessionDataTask::Impl::transfer(const std::shared_ptr<Impl>& self) {
  Bytes body;
  CurlTransfer transfer(self->request, CurlTransfer::TimeoutKind::Overall);
  transfer.setCancelFlag(&self->cancelled);
  transfer.setBodySink([&body](const uint8_t* data, size_t size) {
    body.insert(body.end(), data, data + size);
    return true;
  });
  std::optional<Error> error = transfer.perform();
  std::optional<HTTPURLResponse> response;
  if (transfer.hasResponse()) response = transfer.response();
  if (error) body.clear();  // a failed task hands over no data
  complete(self, std::move(body), std::move(response), std::move(error));
}

// Runs the completion on the session's queue, then lets go of the session:
// a session that nobody else holds ends there (its queue detaches itself).
void URLSessionDataTask::Impl::complete(const std::shared_ptr<Impl>& self, Bytes data,
                                        std::optional<HTTPURLResponse> response, std::optional<Error> error) {
  DispatchQueue& queue = self->session->delegateQueue();
  queue.async([self, data = std::move(data), response = std::move(response), error = std::move(error)] {
    URLSession::Completion done = std::move(self->completion);
    std::shared_ptr<URLSession> keptSession = std::move(self->session);
    if (done) done(data, response, error);
  });
}

URLSessionDataTask::URLSessionDataTask(std::shared_ptr<URLSession> session, URLRequest request,
                                       URLSession::Completion completion)
    : impl_(std::make_shared<Impl>()) {
  impl_->session = std::move(session);
  impl_->request = std::move(request);
  impl_->completion = std::move(completion);
}

URLSessionDataTask::~URLSessionDataTask() = default;

void URLSessionDataTask::resume() {
  if (impl_->started.exchange(true)) return;
  std::weak_ptr<Impl> weak = impl_;
  CurlTransfer::threads().start([self = impl_] { Impl::transfer(self); },
                                [weak] {
                                  if (std::shared_ptr<Impl> self = weak.lock()) self->cancelled = true;
                                });
}

void URLSessionDataTask::cancel() {
  impl_->cancelled = true;
  // A task that never started still reports its end, like a cancelled one.
  if (!impl_->started.exchange(true)) {
    Impl::complete(impl_, {}, std::nullopt, CurlTransfer::makeError(CurlTransfer::Cancelled, "cancelled", impl_->request.url));
  }
}

}  // namespace platform
