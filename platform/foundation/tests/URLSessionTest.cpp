/*
 * Exercises URLSession data tasks against a local HTTP server that each test starts in SetUp and
 * stops in TearDown. One route records the POST it receives, one answers 404, and one blocks until
 * TearDown releases it or 30 seconds pass. TearDown releases that blocked handler before it stops
 * the server. The fixture's run helper starts a single task and drops its own session reference.
 * It then pumps the main run loop until the completion handler sets a flag, and returns a copy of
 * everything the handler saw. Tests check status, headers, body and error, and which queue the
 * handler ran on.
 */
#include "foundation/URLSession.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "foundation/DispatchQueue.h"
#include "foundation/RunLoop.h"
#include "testsupport/LocalServer.h"

using platform::Bytes;
using platform::DispatchQueue;
using platform::Error;
using platform::HTTPURLResponse;
using platform::RunLoop;
using platform::URLRequest;
using platform::URLSession;

namespace {

// The refused-connection row dials this port and expects nothing to be listening there.
int closedPort() { return testsupport::LocalServer::closedPort(); }

// Copies the string's characters into Bytes one by one, so expected bodies compare directly with
// task data.
Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Holds what a completion handler saw, so the test thread can check it after the run loop returns;
// completed stays false if the handler never ran.
struct Outcome {
  bool completed = false;
  Bytes data;
  std::optional<HTTPURLResponse> response;
  std::optional<Error> error;
  // Set by comparing DispatchQueue::current() inside the handler with the session's delegate
  // queue.
  bool ranOnSessionQueue = false;
};

class URLSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Server handlers run on server threads, so the captured request is stored under mutex_ and
    // read back through seenRequest.
    server_.server().Post("/interface.php", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      seen_ = req;
      res.set_content(R"({"data":{"ok":true}})", "application/json");
    });
    server_.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("no such page", "text/plain");
    });
    server_.server().Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock<std::mutex> lock(mutex_);
      // The predicate handles spurious wakeups and a release that came before the wait began;
      // after 30 seconds the handler answers anyway.
      released_.wait_for(lock, std::chrono::seconds(30), [this] { return release_; });
      res.set_content("late", "text/plain");
    });
    server_.start();
  }
  void TearDown() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      release_ = true;
    }
    released_.notify_all();
    server_.stop();
  }

  // Runs one data task to its completion while the main run loop runs.
  Outcome run(const URLRequest& request) {
    // Held through shared_ptr and captured by value, so the handler still writes to live objects
    // if it runs after run has returned on a timeout.
    auto outcome = std::make_shared<Outcome>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto session = URLSession::make();
    // Taken before the session is reset and used only as an address to compare with
    // DispatchQueue::current().
    DispatchQueue* sessionQueue = &session->delegateQueue();
    session
        ->dataTask(request,
                   [=](const Bytes& data, const std::optional<HTTPURLResponse>& response,
                       const std::optional<Error>& error) {
                     outcome->completed = true;
                     outcome->data = data;
                     outcome->response = response;
                     outcome->error = error;
                     outcome->ranOnSessionQueue = DispatchQueue::current() == sessionQueue;
                     *done = true;
                   })
        ->resume();
    session.reset();  // the running task keeps what it needs
    // On time-out the EXPECT records a failure but the copy is still returned with completed
    // false, and each caller's ASSERT on completed then stops the test.
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return done->load(); }, 60));
    return *outcome;
  }

  httplib::Request seenRequest() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

  testsupport::LocalServer server_;

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
  httplib::Request seen_;
};

TEST_F(URLSessionTest, PostSendsBodyAndHeadersAndCompletesOnTheSessionQueue) {
  URLRequest request;
  request.url = server_.url() + "/interface.php";
  request.httpMethod = "POST";
  request.addValue("application/json", "Content-Type");
  request.addValue("application/json", "Accept");
  // Two values under one name must arrive as two headers in order (indexes 0 and 1 below), so
  // addValue appends instead of replacing.
  request.addValue("first", "X-Tag");
  request.addValue("second", "X-Tag");
  request.httpBody = bytesOf(R"({"interface":{"interfaceName":"x"}})");
  request.cachePolicy = URLRequest::ReloadIgnoringLocalCacheData;

  Outcome outcome = run(request);

  ASSERT_TRUE(outcome.completed);
  EXPECT_FALSE(outcome.error);
  EXPECT_TRUE(outcome.ranOnSessionQueue);
  ASSERT_TRUE(outcome.response);
  EXPECT_EQ(outcome.response->statusCode, 200);
  // The server set "Content-Type", so the lower-case key must still find it in the response
  // headers.
  EXPECT_EQ(outcome.response->headers["content-type"], "application/json");
  EXPECT_EQ(outcome.data, bytesOf(R"({"data":{"ok":true}})"));

  httplib::Request seen = seenRequest();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.body, R"({"interface":{"interfaceName":"x"}})");
  EXPECT_EQ(seen.get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(seen.get_header_value("Accept"), "application/json");
  EXPECT_EQ(seen.get_header_value("X-Tag", 0), "first");
  EXPECT_EQ(seen.get_header_value("X-Tag", 1), "second");
}

struct Case {
  const char* name;
  std::string path;  // a path on the server when it begins with "/", else the whole address
  double timeout;
  int status;        // expected HTTP status when there is no error
  int errorCode;     // 0 when no error is expected
  std::string body;
};

TEST_F(URLSessionTest, StatusesAndTransportFailures) {
  const std::string refused = "http://127.0.0.1:" + std::to_string(closedPort()) + "/interface.php";
  // A 404 is an answer: it comes with a response and its body but no error. Every other row
  // expects an NSURLErrorDomain error with that code and empty data. The time-out row gives 0.3
  // against /slow, which blocks until TearDown, so only the request's own timeout can end it.
  const Case cases[] = {
      {"http error is an answer", "/missing", 60, 404, 0, "no such page"},
      {"connection refused", refused, 60, 0, -1004, ""},
      {"time-out", "/slow", 0.3, 0, -1001, ""},
      {"bad address", "not a url", 60, 0, -1000, ""},
      {"address without host", "http://", 60, 0, -1000, ""},
      {"unsupported scheme", "ftp://127.0.0.1/file", 60, 0, -1002, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    URLRequest request;
    request.url = c.path[0] == '/' ? server_.url() + c.path : c.path;
    request.timeoutInterval = c.timeout;
    Outcome outcome = run(request);
    ASSERT_TRUE(outcome.completed);
    EXPECT_TRUE(outcome.ranOnSessionQueue);
    if (c.errorCode == 0) {
      EXPECT_FALSE(outcome.error);
      ASSERT_TRUE(outcome.response);
      EXPECT_EQ(outcome.response->statusCode, c.status);
      EXPECT_EQ(outcome.data, bytesOf(c.body));
    } else {
      ASSERT_TRUE(outcome.error);
      EXPECT_EQ(outcome.error->domain, "NSURLErrorDomain");
      EXPECT_EQ(outcome.error->code, c.errorCode);
      EXPECT_FALSE(outcome.error->description.empty());
      EXPECT_TRUE(outcome.data.empty());
    }
  }
}

// /slow does not answer until TearDown, so a handler arriving within the limit shows that cancel
// ended the task, and the error code must be -999.
TEST_F(URLSessionTest, CancelEndsARunningTaskWithCancelled) {
  auto session = URLSession::make();
  std::atomic<bool> done{false};
  std::optional<Error> error;
  URLRequest request;
  request.url = server_.url() + "/slow";
  auto task = session->dataTask(request, [&](const Bytes&, const std::optional<HTTPURLResponse>&,
                                             const std::optional<Error>& e) {
    error = e;
    done = true;
  });
  task->resume();
  task->cancel();
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return done.load(); }, 60));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, -999);
}

// The scheme is matched without regard to case and must be http or https, and an address needs a
// host after "://".
TEST(URLRequestTest, UsableHttpUrl) {
  EXPECT_TRUE(platform::isUsableHttpUrl("http://127.0.0.1:8080/interface.php"));
  EXPECT_TRUE(platform::isUsableHttpUrl("HTTPS://example.com"));
  EXPECT_FALSE(platform::isUsableHttpUrl(""));
  EXPECT_FALSE(platform::isUsableHttpUrl("not a url"));
  EXPECT_FALSE(platform::isUsableHttpUrl("example.com/path"));
  EXPECT_FALSE(platform::isUsableHttpUrl("http://"));
  EXPECT_FALSE(platform::isUsableHttpUrl("ftp://example.com/file"));
  EXPECT_FALSE(platform::isUsableHttpUrl("Brookmesh://open"));
}

}  // namespace
