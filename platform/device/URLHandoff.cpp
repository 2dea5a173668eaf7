#include "URLHandoff.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "foundation/DeviceRoot.h"
#include "foundation/Log.h"
#include "foundation/ThreadGroup.h"

namespace platform {

namespace {

constexpr char kAccepted = '1';
constexpr char kRefused = '0';
constexpr char kNotAURL = 'u';
// A connection that has not sent its URL within this time is closed, so an
// idle peer holds nothing up: the others are served meanwhile.
constexpr int kConnectionDeadlineMs = 2000;
// A sender waits longer than the app's deadline, so that an answer the app
// sends is always heard: "delivered" is said exactly when the app took it.
constexpr int kSenderTimeoutSeconds = 5;
// Open connections served at once; further ones wait in the backlog until
// one ends (at the latest at its deadline).
constexpr size_t kMaxConnections = 64;
constexpr int kBacklog = 64;

std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

bool socketAddress(sockaddr_un* address, int* rootFd, std::string* error) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  *rootFd = -1;
  std::string path = URLHandoff::socketPath();
  if (path.size() >= sizeof address->sun_path) {
    *rootFd = ::open(DeviceRoot::path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (*rootFd < 0) {
      if (error) *error = errnoText("cannot open the device root");
      return false;
    }
    path = "/proc/self/fd/" + std::to_string(*rootFd) + "/brookmesh.sock";
  }
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

void setTimeouts(int fd) {
  timeval timeout{kSenderTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

// True when the process at the other end runs as this process's user.
bool peerIsSameUser(int fd, uid_t* peerUid) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  *peerUid = credentials.uid;
  return credentials.uid == ::geteuid();
}

void answer(int fd, char verdict) { ::send(fd, &verdict, 1, MSG_NOSIGNAL | MSG_DONTWAIT); }

// Length of the UTF-8 sequence that starts at `text[i]` and its code point;
// 0 when the bytes there are not valid UTF-8.
size_t utf8Sequence(const std::string& text, size_t i, uint32_t* codePoint) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length;
  uint32_t value;
  if (lead < 0x80) {
    *codePoint = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *codePoint = value;
  return length;
}

bool isControl(uint32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029; }

// A scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
bool hasScheme(const std::string& text) {
  size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (size_t i = 1; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// One connection being served: its descriptor and when it is given up on.
struct Connection {
  int fd;
  std::chrono::steady_clock::time_point deadline;
};

// True while the sender still waits for its answer.
bool senderWaits(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) == 0;
}

// Reads the one message of a connection that has something to say, checks
// it and answers. Only a URL from our own user, valid UTF-8 without control
// characters, with a scheme and within the limit, is taken.
void serveMessage(int fd, const std::function<void(const std::string&)>& onURL) {
  std::vector<char> buffer(URLHandoff::kMaxURLBytes + 1);
  ssize_t n;
  while ((n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT)) < 0 && errno == EINTR) {
  }
  if (n <= 0) return;  // the sender gave up or sent nothing
  std::string url(buffer.data(), static_cast<size_t>(n));
  if (url.size() > URLHandoff::kMaxURLBytes) {
    Log::format("URL handoff: refused a URL of over %zu bytes", URLHandoff::kMaxURLBytes);
    answer(fd, kRefused);
    return;
  }
  std::string why = URLHandoff::whyNotAURL(url);
  if (!why.empty()) {
    Log::format("URL handoff: refused a message of %zd bytes that is not a URL: %s", n, why.c_str());
    answer(fd, kNotAURL);
    return;
  }
  // A sender that has given up was told the URL did not arrive; the app
  // then must not open it.
  if (!senderWaits(fd)) {
    Log::format("URL handoff: the sender of a URL left before it was taken; not opened");
    return;
  }
  // Taken before the answer, so that "delivered" means the app has it.
  onURL(url);
  answer(fd, kAccepted);
}

// A new connection: refused at once unless its peer is our own user.
bool admit(int fd) {
  uid_t uid = 0;
  if (peerIsSameUser(fd, &uid)) return true;
  Log::format("URL handoff: refused a connection from user %u", static_cast<unsigned>(uid));
  answer(fd, kRefused);
  return false;
}

// Tells a server to end. Shared by the server and its stop, so that the
// descriptor stays open until both are done with it.
class Waker {
 public:
  Waker() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Waker() {
    if (fd_ >= 0) ::close(fd_);
  }
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void wake() const {
    const uint64_t one = 1;
    while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

 private:
  int fd_;
};

// The servers' threads; at the end of the process each is woken and joined.
ThreadGroup& serverThreads() {
  static ThreadGroup group;
  return group;
}

void closeAll(int listener, const std::vector<Connection>& connections) {
  for (const Connection& connection : connections) ::close(connection.fd);
  ::close(listener);
}

// Serves every connection side by side on one thread: none waits for
// another, and each ends when it has been answered or at its deadline. Ends
// when `waker` is woken.
void serve(int listener, const std::function<void(const std::string&)>& onURL, const Waker& waker) {
  std::vector<Connection> connections;
  std::vector<pollfd> polled;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    int timeoutMs = -1;
    polled.clear();
    for (const Connection& connection : connections) {
      polled.push_back({connection.fd, POLLIN, 0});
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(connection.deadline - now).count();
      int wait = static_cast<int>(std::max<long long>(left, 0) + 1);
      timeoutMs = timeoutMs < 0 ? wait : std::min(timeoutMs, wait);
    }
    // At the cap, new connections wait in the backlog.
    const size_t served = connections.size();
    if (served < kMaxConnections) polled.push_back({listener, POLLIN, 0});
    polled.push_back({waker.fd(), POLLIN, 0});
    if (::poll(polled.data(), polled.size(), timeoutMs) < 0) {
      if (errno == EINTR) continue;
      Log::write(errnoText("URL handoff: no longer listening"));
      closeAll(listener, connections);
      return;
    }
    if (polled.back().revents != 0) {
      closeAll(listener, connections);
      return;
    }
    polled.pop_back();
    const auto after = std::chrono::steady_clock::now();
    std::vector<Connection> still;
    for (size_t i = 0; i < connections.size(); ++i) {
      const Connection& connection = connections[i];
      if (polled[i].revents != 0) {
        serveMessage(connection.fd, onURL);
      } else if (after < connection.deadline) {
        still.push_back(connection);
        continue;
      }
      ::close(connection.fd);
    }
    connections.swap(still);
    if (polled.size() > served && polled[served].revents != 0) {
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN || errno == EMFILE || errno == ENFILE) continue;
        Log::write(errnoText("URL handoff: no longer listening"));
        closeAll(listener, connections);
        return;
      }
      if (admit(fd)) {
        connections.push_back({fd, after + std::chrono::milliseconds(kConnectionDeadlineMs)});
      } else {
        ::close(fd);
      }
    }
  }
}

}  // namespace

std::string URLHandoff::whyNotAURL(const std::string& text) {
  if (text.empty()) return "empty";
  for (size_t i = 0; i < text.size();) {
    uint32_t c = 0;
    size_t length = utf8Sequence(text, i, &c);
    if (length == 0) return "not valid UTF-8";
    if (isControl(c)) return "holds a control character";
    i += length;
  }
  if (!hasScheme(text)) return "no scheme";
  return "";
}

std::string URLHandoff::socketPath() { return DeviceRoot::path() + "/brookmesh.sock"; }

bool URLHandoff::listen(std::function<void(const std::string&)> onURL, std::string* error) {
  sockaddr_un address;
  int rootFd = -1;
  if (!socketAddress(&address, &rootFd, error)) return false;
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  // Only the lock holder gets here, so whatever has the name is left over.
  ::unlink(address.sun_path);
  // Owner-only; before listen, so that no one else can connect in between
  // (and the peer check would refuse them anyway).
  auto waker = std::make_shared<Waker>();
  bool ok = fd >= 0 && waker->valid() && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::chmod(address.sun_path, 0600) == 0 && ::listen(fd, kBacklog) == 0;
  if (!ok && error) *error = errnoText("cannot listen on " + socketPath());
  if (rootFd >= 0) ::close(rootFd);
  if (!ok) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  try {
    serverThreads().start([fd, onURL = std::move(onURL), waker] { serve(fd, onURL, *waker); },
                          [waker] { waker->wake(); });
  } catch (const std::system_error& failure) {
    ::close(fd);
    if (error) *error = std::string("cannot start the server: ") + failure.what();
    return false;
  }
  return true;
}

void URLHandoff::stopListening() { serverThreads().stopAndJoin(); }

URLHandoff::SendResult URLHandoff::send(const std::string& url, std::string* error) {
  auto fail = [&](SendResult result, const std::string& why) {
    if (error) *error = why;
    return result;
  };
  if (url.size() > kMaxURLBytes) {
    return fail(SendResult::Refused, "the URL is over " + std::to_string(kMaxURLBytes) + " bytes");
  }
  std::string why = whyNotAURL(url);
  if (!why.empty()) return fail(SendResult::Refused, "not a URL: " + why);
  sockaddr_un address;
  int rootFd = -1;
  if (!socketAddress(&address, &rootFd, error)) return SendResult::Failed;
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (rootFd >= 0) ::close(rootFd);
    return fail(SendResult::Failed, errnoText("cannot make a socket"));
  }
  std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
  setTimeouts(fd);
  int connected;
  while ((connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address)) != 0 && errno == EINTR) {
  }
  int connectError = errno;
  if (rootFd >= 0) ::close(rootFd);
  if (connected != 0) {
    errno = connectError;
    // No socket, or one that an ended app left behind.
    if (connectError == ENOENT || connectError == ECONNREFUSED) {
      return fail(SendResult::NoApp, errnoText("no app listens"));
    }
    return fail(SendResult::Failed, errnoText("cannot reach the app"));
  }
  uid_t uid = 0;
  if (!peerIsSameUser(fd, &uid)) {
    return fail(SendResult::Refused, "the socket belongs to user " + std::to_string(uid));
  }
  if (::send(fd, url.data(), url.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(url.size())) {
    return fail(SendResult::Failed, errnoText("cannot send"));
  }
  char verdict = 0;
  ssize_t n;
  while ((n = ::recv(fd, &verdict, 1, 0)) < 0 && errno == EINTR) {
  }
  if (n == 1 && verdict == kAccepted) return SendResult::Delivered;
  if (n == 1 && verdict == kNotAURL) return fail(SendResult::Refused, "the app refused it: not a URL");
  if (n == 1) return fail(SendResult::Refused, "the app refused it");
  return fail(SendResult::Failed, n == 0 ? "the app closed the connection" : errnoText("no answer from the app"));
}

}  // namespace platform
