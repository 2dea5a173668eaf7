// CurlTransfer: one HTTP transfer of a URLRequest over a libcurl easy handle,
// run on the calling thread. URLSession and URLConnection are built on it;
// it maps curl's failures onto the platform's URL error codes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Error.h"
#include "ThreadGroup.h"
#include "URLRequest.h"

namespace platform {

class CurlTransfer {
 public:
  // The platform's error codes (domain "NSURLErrorDomain").
  static constexpr const char* kErrorDomain = "NSURLErrorDomain";
  enum ErrorCode {
    Unknown = -1,
    Cancelled = -999,
    BadURL = -1000,
    TimedOut = -1001,
    UnsupportedURL = -1002,
    CannotFindHost = -1003,
    CannotConnectToHost = -1004,
    NetworkConnectionLost = -1005,
    HTTPTooManyRedirects = -1007,
    AnswerTooLarge = -1103,
    SecureConnectionFailed = -1200,
    ServerCertificateUntrusted = -1202,
  };

  // Overall: the whole transfer, redirects included, must end within the
  // request's timeout. Idle: the transfer fails only when no byte moved for
  // that long. Either way the request's stall limit applies too.
  enum class TimeoutKind { Overall, Idle };

  // Receives each piece of the body as it arrives; returning false aborts
  // the transfer.
  using BodySink = std::function<bool(const uint8_t* data, size_t size)>;

  CurlTransfer(const URLRequest& request, TimeoutKind timeoutKind);
  ~CurlTransfer();
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  void setBodySink(BodySink sink);
  // Once `*cancelled` is true the transfer stops and fails with Cancelled.
  void setCancelFlag(const std::atomic<bool>* cancelled);
  // Largest piece handed to the body sink.
  void setChunkSize(long bytes);

  // Runs the transfer, following redirects as the request allows; returns
  // the failure, if any. An HTTP error status is no failure, and neither is
  // a 3xx answer when no redirect is to be followed.
  std::optional<Error> perform();

  // Whether a response's status line has arrived, and that response (the
  // last one, after redirects). Call them on the transfer's thread: from the
  // body sink or after perform().
  bool hasResponse() const;
  HTTPURLResponse response() const;

  static Error makeError(int code, const std::string& description, const std::string& url);

  // The threads transfers run on. At the end of the process the transfers
  // still running are stopped and their threads joined.
  static ThreadGroup& threads();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
