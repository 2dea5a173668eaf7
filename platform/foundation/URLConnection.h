// URLConnection: a streaming download over libcurl whose delegate calls
// (response, each chunk, then finish or failure) run in order on the main run
// loop. Chunks of up to 256 KiB wait for the main thread in a ring of 8
// reused buffers; while the main thread is busy, the pieces that arrive join
// into full chunks, so it makes few calls and wake-ups per byte. The transfer
// pauses while the ring is full, so memory stays bounded whatever the size of
// the body, and the transfer and the main thread's work on the chunks overlap.
#pragma once

#include <memory>

#include "Error.h"
#include "URLRequest.h"

namespace platform {

class URLConnection;

class URLConnectionDelegate {
 public:
  virtual ~URLConnectionDelegate() = default;
  virtual void connectionDidReceiveResponse(URLConnection&, const HTTPURLResponse&) {}
  virtual void connectionDidReceiveData(URLConnection&, const Bytes&) {}
  virtual void connectionDidFinishLoading(URLConnection&) {}
  virtual void connectionDidFailWithError(URLConnection&, const Error&) {}
};

class URLConnection : public std::enable_shared_from_this<URLConnection> {
 public:
  // Starts the transfer at once. The request's timeoutInterval limits the
  // connect and any stretch without a byte received, not the whole transfer.
  // The delegate is not owned: it must outlive the connection or cancel it
  // first. The connection keeps itself alive until its transfer has ended.
  static std::shared_ptr<URLConnection> start(URLRequest request, URLConnectionDelegate* delegate);
  ~URLConnection();

  // Stops the transfer; once it returns on the main thread no further
  // delegate call is made.
  void cancel();

  URLConnection(URLRequest request, URLConnectionDelegate* delegate);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace platform
