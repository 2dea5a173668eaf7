// A process that ends while its transfers wait on a server that never
// answers: the transfer threads are stopped and joined on the way out, so
// the process ends, cleanly, without waiting for any time-out.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "foundation/URLConnection.h"
#include "foundation/URLSession.h"

using platform::URLConnection;
using platform::URLRequest;
using platform::URLSession;

namespace {

// A listening socket that never accepts: connections complete in the
// backlog and then hear nothing.
class SilentServer {
 public:
  SilentServer() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentServer() {
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

URLRequest patientRequest(int port) {
  URLRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/silent";
  // Far beyond the test's own time-out: only the stop at exit ends it.
  request.timeoutInterval = 3600;
  request.stallSeconds = 0;
  return request;
}

struct TransferKind {
  const char* name;
  std::function<void(const URLRequest&)> start;
};

void PrintTo(const TransferKind& kind, std::ostream* out) { *out << kind.name; }

class TransferAtExitTest : public ::testing::TestWithParam<TransferKind> {};

TEST_P(TransferAtExitTest, ProcessEndsWithItsTransferStoppedAndJoined) {
  SilentServer server;
  ASSERT_NE(server.port(), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    GetParam().start(patientRequest(server.port()));
    std::exit(0);  // runs the static destructors, the transfer group's too
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TransferAtExitTest,
    ::testing::Values(TransferKind{"SessionTask",
                                   [](const URLRequest& request) {
                                     URLSession::make()->dataTask(request, nullptr)->resume();
                                   }},
                      TransferKind{"Connection",
                                   [](const URLRequest& request) { URLConnection::start(request, nullptr); }}),
    [](const ::testing::TestParamInfo<TransferKind>& kind) { return std::string(kind.param.name); });

}  // namespace
