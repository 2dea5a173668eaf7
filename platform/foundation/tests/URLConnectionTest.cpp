/*
 * Tests URLConnection against a local HTTP server. The server offers a pattern body of any size
 * sent in 64 KiB pieces, a body that pauses after its first piece, and two short text answers.
 * Recorder logs each delegate call and checks every byte against patternByte as it arrives. Each
 * test starts a connection and runs RunLoop::main().runUntil until the recorder sees finish or
 * fail; delegate calls arrive only while the main run loop runs. served_ counts the bytes the
 * server has handed to its sink, which lets a test watch the transfer stall.
 */
#include "foundation/URLConnection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/RunLoop.h"
#include "testsupport/LocalServer.h"

using platform::Bytes;
using platform::Error;
using platform::HTTPURLResponse;
using platform::RunLoop;
using platform::URLConnection;
using platform::URLConnectionDelegate;
using platform::URLRequest;

namespace {

constexpr size_t kMiB = 1024 * 1024;

// Byte for a given absolute offset: offset * 31 mod 251, e.g. offset 9 gives 279 % 251 = 28. Since
// 251 is prime and 31 shares no factor with it, the pattern repeats only every 251 bytes, so a
// lost or repeated chunk shows as a mismatch unless its size is a multiple of 251.
uint8_t patternByte(size_t offset) { return static_cast<uint8_t>(offset * 31 % 251); }

int closedPort() { return testsupport::LocalServer::closedPort(); }

// Records the delegate calls; checks the body against the pattern as it
// arrives instead of keeping it.
class Recorder : public URLConnectionDelegate {
 public:
  void connectionDidReceiveResponse(URLConnection&, const HTTPURLResponse& r) override {
    record("response");
    response = r;
  }
  void connectionDidReceiveData(URLConnection&, const Bytes& chunk) override {
    // A run of data calls counts as one event, so the expected event list does not depend on how
    // the body was cut into chunks.
    if (events.empty() || events.back() != "data") record("data");
    if (keepBody) body.insert(body.end(), chunk.begin(), chunk.end());
    // received goes up once per byte, so each byte is checked against its absolute offset; after
    // one mismatch patternHolds stays false.
    for (uint8_t byte : chunk) patternHolds = patternHolds && byte == patternByte(received++);
    largestChunk = std::max(largestChunk, chunk.size());
    ++chunks;
  }
  void connectionDidFinishLoading(URLConnection&) override { record("finish"); }
  void connectionDidFailWithError(URLConnection&, const Error& e) override {
    record("fail");
    error = e;
  }

  bool ended() const { return !events.empty() && (events.back() == "finish" || events.back() == "fail"); }

  std::vector<std::string> events;  // consecutive data calls recorded once
  int calls = 0;
  bool onMainThread = true;
  HTTPURLResponse response;
  std::optional<Error> error;
  size_t received = 0;
  int chunks = 0;
  size_t largestChunk = 0;
  bool patternHolds = true;
  bool keepBody = false;
  Bytes body;

 private:
  void record(const std::string& event) {
    events.push_back(event);
    ++calls;
    // Becomes false for good if any call arrives off the main thread.
    onMainThread = onMainThread && RunLoop::isMainThread();
  }
};

class URLConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server is allowed to wait up to 60 s on a client that reads nothing, as in
    // TransferWaitsForTheMainThread.
    server_.server().set_write_timeout(60, 0);
    server_.server().Get("/pattern/(\\d+)", [this](const httplib::Request& req, httplib::Response& res) {
      size_t size = std::stoull(req.matches[1]);
      res.set_chunked_content_provider("application/octet-stream",
                                       [this, size](size_t offset, httplib::DataSink& sink) {
                                         // Each piece is min(64 KiB, bytes left), so an 8 MiB body
                                         // goes out in 128 pieces; served_ grows only after a
                                         // write succeeds, and done() follows the last piece.
                                         std::vector<char> piece(std::min<size_t>(64 * 1024, size - offset));
                                         for (size_t i = 0; i < piece.size(); ++i) piece[i] = patternByte(offset + i);
                                         if (!sink.write(piece.data(), piece.size())) return false;
                                         served_ += piece.size();
                                         if (offset + piece.size() == size) sink.done();
                                         return true;
                                       });
    });
    // A first piece, then nothing until the test has seen it, then the rest.
    server_.server().Get("/paused/(\\d+)", [this](const httplib::Request& req, httplib::Response& res) {
      size_t size = std::stoull(req.matches[1]);
      res.set_chunked_content_provider("application/octet-stream", [this, size](size_t offset,
                                                                                httplib::DataSink& sink) {
        // The first call sends kFirstPiece (1000) bytes; the next sends all the rest, but only
        // after resume_ is set. If 60 s pass first, returning false ends the response.
        std::vector<char> piece(offset == 0 ? kFirstPiece : size - offset);
        for (size_t i = 0; i < piece.size(); ++i) piece[i] = patternByte(offset + i);
        if (offset > 0) {
          std::unique_lock<std::mutex> lock(pauseMutex_);
          if (!pauseEnded_.wait_for(lock, std::chrono::seconds(60), [this] { return resume_; })) return false;
        }
        if (!sink.write(piece.data(), piece.size())) return false;
        if (offset + piece.size() == size) sink.done();
        return true;
      });
    });
    server_.server().Get("/text", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hello world", "text/plain");
    });
    server_.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("no such page", "text/plain");
    });
    server_.start();
  }
  void TearDown() override {
    // A paused handler is released first so that stopping the server does not wait on it;
    // runPending drains blocks still left on the main loop.
    resumeServer();
    RunLoop::main().runPending();
    server_.stop();
  }

  URLRequest get(const std::string& path) {
    URLRequest request;
    request.url = server_.url() + path;
    request.timeoutInterval = 120;
    return request;
  }

  void resumeServer() {
    {
      std::lock_guard<std::mutex> lock(pauseMutex_);
      resume_ = true;
    }
    pauseEnded_.notify_all();
  }

  static constexpr size_t kFirstPiece = 1000;
  testsupport::LocalServer server_;
  std::atomic<size_t> served_{0};
  std::mutex pauseMutex_;
  std::condition_variable pauseEnded_;
  bool resume_ = false;
};

TEST_F(URLConnectionTest, LargeBodyArrivesInOrderOnTheMainThread) {
  Recorder recorder;
  auto connection = URLConnection::start(get("/pattern/" + std::to_string(8 * kMiB)), &recorder);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return recorder.ended(); }, 120));

  EXPECT_EQ(recorder.events, (std::vector<std::string>{"response", "data", "finish"}));
  EXPECT_TRUE(recorder.onMainThread);
  EXPECT_EQ(recorder.response.statusCode, 200);
  EXPECT_EQ(recorder.response.expectedContentLength, -1);  // chunked: length unknown
  EXPECT_EQ(recorder.received, 8 * kMiB);
  EXPECT_TRUE(recorder.patternHolds);
  EXPECT_GT(recorder.chunks, 1);
  // No single delivery may exceed 256 KiB.
  EXPECT_LE(recorder.largestChunk, 256 * 1024u);
}

// Bytes that came in while the main thread was busy must not wait for more
// bytes: a server that pauses after a piece still has that piece delivered.
TEST_F(URLConnectionTest, APieceIsDeliveredWhileTheServerPauses) {
  const size_t size = 2 * kMiB;
  Recorder recorder;
  auto connection = URLConnection::start(get("/paused/" + std::to_string(size)), &recorder);
  // The server holds back everything after the first 1000 bytes until resumeServer, so exactly
  // kFirstPiece must arrive, delivered while no more bytes come in.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return recorder.received >= kFirstPiece || recorder.ended(); }, 60));
  EXPECT_EQ(recorder.received, kFirstPiece);
  resumeServer();
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return recorder.ended(); }, 60));
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"response", "data", "finish"}));
  EXPECT_EQ(recorder.received, size);
  EXPECT_TRUE(recorder.patternHolds);
}

struct SmallCase {
  const char* name;
  std::string path;
  int status;
  int64_t expectedLength;
  std::string body;
};

TEST_F(URLConnectionTest, StatusHeadersAndBodyOfSmallAnswers) {
  const SmallCase cases[] = {
      {"ok with length", "/text", 200, 11, "hello world"},
      {"http error is delivered, not a failure", "/missing", 404, 12, "no such page"},
  };
  for (const SmallCase& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    recorder.keepBody = true;
    auto connection = URLConnection::start(get(c.path), &recorder);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return recorder.ended(); }, 60));
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"response", "data", "finish"}));
    EXPECT_EQ(recorder.response.statusCode, c.status);
    // 11 and 12 are the lengths of the two fixed bodies: "hello world" and "no such page".
    EXPECT_EQ(recorder.response.expectedContentLength, c.expectedLength);
    EXPECT_EQ(recorder.response.headers["content-type"], "text/plain");
    EXPECT_EQ(std::string(recorder.body.begin(), recorder.body.end()), c.body);
  }
}

TEST_F(URLConnectionTest, TransferWaitsForTheMainThread) {
  const size_t size = 64 * kMiB;
  Recorder recorder;
  auto connection = URLConnection::start(get("/pattern/" + std::to_string(size)), &recorder);

  // Without the main run loop the transfer must stall once the buffers along
  // the way are full: wait until the server stops getting rid of bytes.
  size_t last = 0;
  int steadyPolls = 0;
  // Polls every 50 ms for at most 200 polls (10 s), stopping once served_ is nonzero and unchanged
  // for 10 polls in a row (0.5 s).
  for (int poll = 0; poll < 200 && steadyPolls < 10; ++poll) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    size_t now = served_;
    steadyPolls = now == last && now > 0 ? steadyPolls + 1 : 0;
    last = now;
  }
  EXPECT_GT(served_.load(), 0u);
  // Well under the 64 MiB body: with the main loop not running, only the buffers along the way
  // fill.
  EXPECT_LT(served_.load(), 24 * kMiB);
  // No delegate call arrives while the main run loop has not been run.
  EXPECT_EQ(recorder.calls, 0);

  ASSERT_TRUE(RunLoop::main().runUntil([&] { return recorder.ended(); }, 120));
  EXPECT_EQ(recorder.events.back(), "finish");
  EXPECT_EQ(recorder.received, size);
  EXPECT_TRUE(recorder.patternHolds);
}

TEST_F(URLConnectionTest, RefusedConnectionFails) {
  Recorder recorder;
  URLRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(closedPort()) + "/file";
  auto connection = URLConnection::start(request, &recorder);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return recorder.ended(); }, 60));
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"fail"}));
  ASSERT_TRUE(recorder.error);
  // A refused connection is reported in this domain with code -1004.
  EXPECT_EQ(recorder.error->domain, "NSURLErrorDomain");
  EXPECT_EQ(recorder.error->code, -1004);
}

TEST_F(URLConnectionTest, CancelStopsDelegateCallsAndEndsTheTransfer) {
  Recorder recorder;
  auto connection = URLConnection::start(get("/pattern/" + std::to_string(64 * kMiB)), &recorder);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return recorder.chunks > 0; }, 60));
  // The counts are taken right after cancel; nothing the loop runs after this point may change
  // them.
  connection->cancel();
  int callsAtCancel = recorder.calls;
  size_t receivedAtCancel = recorder.received;

  // The connection goes once its transfer thread and posted calls are done.
  std::weak_ptr<URLConnection> watch = connection;
  // The test lets go of its reference; the object must then be freed once its transfer thread and
  // its posted calls are done.
  connection.reset();
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return watch.expired(); }, 60));
  EXPECT_EQ(recorder.calls, callsAtCancel);
  EXPECT_EQ(recorder.received, receivedAtCancel);
  EXPECT_LT(recorder.received, 64 * kMiB);
}

// Several chunks wait in the ring at once: a cancel from inside a delegate
// call must still be the last call the delegate sees.
TEST_F(URLConnectionTest, CancelFromInsideADelegateCallIsTheLastCall) {
  class CancellingRecorder : public Recorder {
   public:
    void connectionDidReceiveData(URLConnection& connection, const Bytes& chunk) override {
      Recorder::connectionDidReceiveData(connection, chunk);
      // Cancels inside the third data call while more chunks are still queued; none of them, and
      // no finish, may reach the delegate afterwards.
      if (chunks == 3) connection.cancel();
    }
  };
  CancellingRecorder recorder;
  auto connection = URLConnection::start(get("/pattern/" + std::to_string(64 * kMiB)), &recorder);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return recorder.chunks >= 3; }, 60));
  std::weak_ptr<URLConnection> watch = connection;
  connection.reset();
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return watch.expired(); }, 60));
  EXPECT_EQ(recorder.chunks, 3);
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"response", "data"}));
  EXPECT_TRUE(recorder.patternHolds);
}

}  // namespace
