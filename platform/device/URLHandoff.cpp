#include "URLHandoff.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/DeviceRoot.h"
#include "foundation/Log.h"

namespace platform {

namespace {

constexpr char kAccepted = '1';
constexpr char kRefused = '0';
// A peer that neither sends nor answers within this time is given up on, so
// neither side waits on the other for long.
constexpr int kExchangeTimeoutSeconds = 5;

std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// The socket's address. A path too long for sun_path is reached through a
// descriptor of the root folder in /proc/self/fd, which `rootFd` keeps open
// until the caller has bound or connected.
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
  timeval timeout{kExchangeTimeoutSeconds, 0};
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

void answer(int fd, char verdict) { ::send(fd, &verdict, 1, MSG_NOSIGNAL); }

// One connection: one message, one answer. Only a URL from our own user,
// without NUL bytes and within the limit, is taken.
void serveConnection(int fd, const std::function<void(const std::string&)>& onURL) {
  setTimeouts(fd);
  uid_t uid = 0;
  if (!peerIsSameUser(fd, &uid)) {
    Log::format("URL handoff: refused a connection from user %u", static_cast<unsigned>(uid));
    answer(fd, kRefused);
    return;
  }
  std::vector<char> buffer(URLHandoff::kMaxURLBytes + 1);
  ssize_t n;
  while ((n = ::recv(fd, buffer.data(), buffer.size(), 0)) < 0 && errno == EINTR) {
  }
  if (n <= 0) return;  // the sender gave up or sent nothing
  std::string url(buffer.data(), static_cast<size_t>(n));
  if (url.size() > URLHandoff::kMaxURLBytes || url.find('\0') != std::string::npos) {
    Log::format("URL handoff: refused a URL of %zd bytes: over %zu bytes or holding a NUL byte", n,
                URLHandoff::kMaxURLBytes);
    answer(fd, kRefused);
    return;
  }
  // Taken before the answer, so that "delivered" means the app has it.
  onURL(url);
  answer(fd, kAccepted);
}

void serve(int listener, std::function<void(const std::string&)> onURL) {
  for (;;) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      Log::write(errnoText("URL handoff: no longer listening"));
      return;
    }
    serveConnection(fd, onURL);
    ::close(fd);
  }
}

}  // namespace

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
  bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::chmod(address.sun_path, 0600) == 0 && ::listen(fd, 16) == 0;
  if (!ok && error) *error = errnoText("cannot listen on " + socketPath());
  if (rootFd >= 0) ::close(rootFd);
  if (!ok) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  std::thread(serve, fd, std::move(onURL)).detach();
  return true;
}

URLHandoff::SendResult URLHandoff::send(const std::string& url, std::string* error) {
  auto fail = [&](SendResult result, const std::string& why) {
    if (error) *error = why;
    return result;
  };
  if (url.size() > kMaxURLBytes) {
    return fail(SendResult::Refused, "the URL is over " + std::to_string(kMaxURLBytes) + " bytes");
  }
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
  if (n == 1) return fail(SendResult::Refused, "the app refused it");
  return fail(SendResult::Failed, n == 0 ? "the app closed the connection" : errnoText("no answer from the app"));
}

}  // namespace platform
