// URLSession: data tasks over libcurl. Each session has its own serial queue
// on which the completions of its tasks run.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "DispatchQueue.h"
#include "Error.h"
#include "URLRequest.h"

namespace platform {

class URLSessionDataTask;

class URLSession : public std::enable_shared_from_this<URLSession> {
 public:
  using Completion = std::function<void(const Bytes& data, const std::optional<HTTPURLResponse>& response,
                                        const std::optional<Error>& error)>;

  static std::shared_ptr<URLSession> make();

  // A task that is started by resume(). A transport failure (no connection,
  // time-out, bad address) gives an Error with domain "NSURLErrorDomain"; an
  // HTTP status is no error.
  std::shared_ptr<URLSessionDataTask> dataTask(URLRequest request, Completion completion);

  DispatchQueue& delegateQueue() { return *queue_; }

  URLSession();

 private:
  std::unique_ptr<DispatchQueue> queue_;
};

class URLSessionDataTask : public std::enable_shared_from_this<URLSessionDataTask> {
 public:
  URLSessionDataTask(std::shared_ptr<URLSession> session, URLRequest request, URLSession::Completion completion);
  ~URLSessionDataTask();
  // Starts the transfer on a thread of its own; the completion runs once.
  void resume();
  // Aborts a running transfer; its completion gets a cancelled error.
  void cancel();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace platform
