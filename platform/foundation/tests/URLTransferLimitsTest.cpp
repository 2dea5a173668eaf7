// The limits every transfer keeps: the answer's size, the stall limit and
// the redirects, against a local server that misbehaves on purpose.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "foundation/CurlTransfer.h"
#include "foundation/RunLoop.h"
#include "foundation/URLSession.h"
#include "testsupport/EndlessAnswer.h"
#include "testsupport/LocalServer.h"
#include "testsupport/PeakMemory.h"

using platform::Bytes;
using platform::CurlTransfer;
using platform::Error;
using platform::HTTPURLResponse;
using platform::RunLoop;
using platform::URLRequest;
using platform::URLSession;

namespace {

// 2^30 bytes, the size the two huge routes stream.
constexpr uint64_t kGiB = uint64_t(1) << 30;

struct Outcome {
  Bytes data;
  std::optional<HTTPURLResponse> response;
  std::optional<Error> error;
};

class URLTransferLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    httplib::Server& s = server_.server();
    // The two huge routes differ only in streamAnswer's last argument; the cases below call them
    // chunked and announced.
    s.Post("/huge", [](const httplib::Request&, httplib::Response& res) {
      testsupport::streamAnswer(res, "{\"data\":\"", 'a', kGiB, false);
    });
    s.Post("/huge-announced", [](const httplib::Request&, httplib::Response& res) {
      testsupport::streamAnswer(res, "{\"data\":\"", 'a', kGiB, true);
    });
    // Exactly 4096 bytes, for the boundary rows that set the limit to 4096 and 4095.
    s.Post("/exact", [](const httplib::Request&, httplib::Response& res) { res.set_content(std::string(4096, 'x'), "text/plain"); });
    s.Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
      testsupport::trickleAnswer(res, std::string(100000, 'x'), std::chrono::milliseconds(20));
    });
    // "/hop/N" redirects N more times, then answers with the method and body it got.
    s.Get(R"(/hop/(\d+))", [this](const httplib::Request& req, httplib::Response& res) { hop(req, res, 302); });
    // Both POST routes share hop: plain hops redirect with 307 and see-other hops with 303, while
    // GET hops use 302.
    s.Post(R"(/hop/(\d+))", [this](const httplib::Request& req, httplib::Response& res) { hop(req, res, 307); });
    s.Post(R"(/see-other/(\d+))", [this](const httplib::Request& req, httplib::Response& res) { hop(req, res, 303); });
    s.Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("ftp://127.0.0.1/file", 302);
    });
    // A 307 that carries a body of its own, so a task that follows no redirects sees status 307
    // and "moved".
    s.Post("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/hop/0", 307);
      res.set_content("moved", "text/plain");
    });
    server_.start();
  }

  // Every request that reaches a hop route adds one to hops_. A route given N above 0 always
  // redirects to /hop/N-1, even from /see-other, so /see-other/1 takes two requests. At 0 it
  // answers "METHOD body", for example "GET " for a GET with no body.
  void hop(const httplib::Request& req, httplib::Response& res, int status) {
    ++hops_;
    // The route's pattern only matches digits, so stoi gets a number.
    int left = std::stoi(req.matches[1]);
    if (left > 0) {
      res.set_redirect("/hop/" + std::to_string(left - 1), status);
      return;
    }
    res.set_content(req.method + " " + req.body, "text/plain");
  }

  Outcome run(URLRequest request) {
    auto outcome = std::make_shared<Outcome>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The session is not kept past this statement; the task must still run to its end.
    URLSession::make()
        ->dataTask(std::move(request),
                   [=](const Bytes& data, const std::optional<HTTPURLResponse>& response,
                       const std::optional<Error>& error) {
                     outcome->data = data;
                     outcome->response = response;
                     outcome->error = error;
                     *done = true;
                   })
        ->resume();
    // A longer limit than the other file's, as the huge rows may stream for a while.
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return done->load(); }, 120));
    return *outcome;
  }

  URLRequest post(const std::string& path) {
    URLRequest request;
    request.url = server_.url() + path;
    request.httpMethod = "POST";
    // A non-empty body, so a POST that survives 307 hops answers "POST body".
    request.httpBody = Bytes{'b', 'o', 'd', 'y'};
    return request;
  }

  testsupport::LocalServer server_;
  // Atomic because hop runs on server threads while the test reads it.
  std::atomic<int> hops_{0};
};

// Each row resets peak-memory tracking and then runs the task. Peak growth must stay under 100
// MiB, so a 1 GiB answer cannot be held whole. A refused answer leaves data empty rather than cut
// to the limit. With a limit of 4096 the 4096-byte body arrives whole, and with 4095 it fails.
TEST_F(URLTransferLimitsTest, AnswerLargerThanTheLimitStopsTheTransfer) {
  struct Case {
    const char* name;
    const char* path;
    uint64_t limit;
    int errorCode;  // 0: the answer arrives whole
  } cases[] = {
      {"1 GiB chunked", "/huge", 1 << 20, CurlTransfer::AnswerTooLarge},
      {"1 GiB announced", "/huge-announced", 1 << 20, CurlTransfer::AnswerTooLarge},
      {"exactly the limit", "/exact", 4096, 0},
      {"one byte over", "/exact", 4095, CurlTransfer::AnswerTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    URLRequest request = post(c.path);
    request.maxBodyBytes = c.limit;
    ASSERT_TRUE(testsupport::PeakMemory::reset());
    const long long before = testsupport::PeakMemory::residentBytes();
    Outcome outcome = run(request);
    EXPECT_LT(testsupport::PeakMemory::peakBytes() - before, 100LL << 20);
    if (c.errorCode == 0) {
      EXPECT_FALSE(outcome.error);
      EXPECT_EQ(outcome.data.size(), c.limit);
    } else {
      ASSERT_TRUE(outcome.error);
      EXPECT_EQ(outcome.error->code, c.errorCode);
      EXPECT_TRUE(outcome.data.empty());
    }
  }
}

// Drives CurlTransfer directly under both timeout kinds; each must end with TimedOut before all
// 100000 bytes reach the sink. The sink returns true to keep receiving.
TEST_F(URLTransferLimitsTest, TransferThatTricklesFailsAtTheStallLimit) {
  for (auto kind : {CurlTransfer::TimeoutKind::Overall, CurlTransfer::TimeoutKind::Idle}) {
    URLRequest request;
    request.url = server_.url() + "/trickle";
    request.stallBytes = 1024;  // 50 bytes a second arrive
    request.stallSeconds = 0.5;
    CurlTransfer transfer(request, kind);
    uint64_t received = 0;
    transfer.setBodySink([&](const uint8_t*, size_t size) {
      received += size;
      return true;
    });
    std::optional<Error> error = transfer.perform();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, CurlTransfer::TimedOut);
    EXPECT_LT(received, 100000u);
  }
}

// hops counts every request that reaches a hop route. /hop/5 with a limit of 5 takes 6 requests:
// five redirects and the answer. /hop/6 also takes 6 requests, but the last answer is a seventh
// redirect, which fails. /moved and /to-ftp are not hop routes, so they count 0.
TEST_F(URLTransferLimitsTest, RedirectsAreFollowedWithinTheirLimit) {
  struct Case {
    const char* name;
    std::string path;
    std::string method;
    int maxRedirects;
    int status;  // with no error
    std::string body;
    int errorCode;
    int hops;
  } cases[] = {
      {"none followed: the 307 is the answer", "/moved", "POST", 0, 307, "moved", 0, 0},
      {"five followed", "/hop/5", "GET", 5, 200, "GET ", 0, 6},
      {"six are too many", "/hop/6", "GET", 5, 0, "", CurlTransfer::HTTPTooManyRedirects, 6},
      {"307 keeps the POST and its body", "/hop/2", "POST", 5, 200, "POST body", 0, 3},
      {"303 turns to GET", "/see-other/1", "POST", 5, 200, "GET ", 0, 2},
      {"not to another scheme", "/to-ftp", "GET", 5, 0, "", CurlTransfer::UnsupportedURL, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hops_ = 0;
    // GET rows start from a default request, so they carry no body and the hop answer reads "GET
    // ".
    URLRequest request = c.method == "POST" ? post(c.path) : URLRequest{};
    request.url = server_.url() + c.path;
    request.maxRedirects = c.maxRedirects;
    Outcome outcome = run(request);
    if (c.errorCode == 0) {
      // The streamed description is only built when the assertion fails, that is, when error holds
      // a value.
      ASSERT_FALSE(outcome.error) << outcome.error->description;
      ASSERT_TRUE(outcome.response);
      EXPECT_EQ(outcome.response->statusCode, c.status);
      EXPECT_EQ(std::string(outcome.data.begin(), outcome.data.end()), c.body);
    } else {
      ASSERT_TRUE(outcome.error);
      EXPECT_EQ(outcome.error->code, c.errorCode);
    }
    EXPECT_EQ(hops_, c.hops);
  }
}

// Going from http to http or https is permitted, and so is https to https; https to http is
// refused whatever the case of the scheme, and so is any other target scheme.
TEST(URLRequestTest, RedirectRule) {
  struct Case {
    const char* from;
    const char* to;
    bool permitted;
  } cases[] = {
      {"http://a.example/x", "http://b.example/y", true},
      {"http://a.example/x", "https://b.example/y", true},
      {"https://a.example/x", "https://b.example/y", true},
      {"https://a.example/x", "http://b.example/y", false},
      {"HTTPS://a.example/x", "HTTP://a.example/y", false},
      {"http://a.example/x", "ftp://b.example/y", false},
      {"http://a.example/x", "file:///etc/passwd", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    EXPECT_EQ(platform::isPermittedRedirect(c.from, c.to), c.permitted);
  }
  // Built with an explicit length of 20, so the NUL and the "z" after it are part of the target
  // string; such a target is refused.
  EXPECT_FALSE(platform::isPermittedRedirect("http://a.example/x", std::string("http://b.example/y\0z", 20)));
}

TEST(URLRequestTest, AddressWithAControlCharacterIsNotUsable) {
  // The first address uses an explicit length so its NUL stays inside the string; each address
  // must be refused both by isUsableHttpUrl and by CurlTransfer with BadURL.
  for (const std::string& url : {std::string("http://127.0.0.1/a\0b", 20), std::string("http://127.0.0.1/a\nb"),
                                std::string("http://127.0.0.1/a\x7f"), std::string("http://127.0.0.1/a\tb")}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(platform::isUsableHttpUrl(url));
    URLRequest request;
    request.url = url;
    EXPECT_EQ(CurlTransfer(request, CurlTransfer::TimeoutKind::Overall).perform()->code, CurlTransfer::BadURL);
  }
}

}  // namespace
