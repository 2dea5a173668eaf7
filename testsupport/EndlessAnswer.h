// Answers for local test servers that a hostile server would send: bodies
// streamed piece by piece, never held whole, and bodies that trickle.
#pragma once

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace testsupport {

// Streams `total` bytes: `head`, then `fill` repeated. `announce` sends a
// Content-Length; otherwise the body is chunked. The stream ends early when
// the client goes.
inline void streamAnswer(httplib::Response& response, const std::string& head, char fill, uint64_t total,
                         bool announce, const char* type = "application/json") {
  // The piece that starts at `offset`.
  auto piece = [head, fill, total](uint64_t offset) {
    if (offset < head.size()) return head.substr(static_cast<size_t>(offset));
    return std::string(static_cast<size_t>(std::min<uint64_t>(64 * 1024, total - offset)), fill);
  };
  if (announce) {
    response.set_content_provider(total, type, [piece](size_t offset, size_t, httplib::DataSink& sink) {
      const std::string bytes = piece(offset);
      return sink.write(bytes.data(), bytes.size());
    });
    return;
  }
  auto sent = std::make_shared<uint64_t>(0);
  response.set_chunked_content_provider(type, [piece, total, sent](size_t, httplib::DataSink& sink) {
    if (*sent >= total) {
      sink.done();
      return true;
    }
    const std::string bytes = piece(*sent);
    *sent += bytes.size();
    return sink.write(bytes.data(), bytes.size());
  });
}

// Sends `body` one byte per `interval`, chunked, until it is out or the
// client goes.
inline void trickleAnswer(httplib::Response& response, const std::string& body, std::chrono::milliseconds interval,
                          const char* type = "application/octet-stream") {
  auto sent = std::make_shared<size_t>(0);
  response.set_chunked_content_provider(type, [body, interval, sent](size_t, httplib::DataSink& sink) {
    if (*sent >= body.size()) {
      sink.done();
      return true;
    }
    std::this_thread::sleep_for(interval);  // the server's pace, not a wait of the test
    return sink.write(body.data() + (*sent)++, 1);
  });
}

}  // namespace testsupport
