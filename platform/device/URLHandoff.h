// URLHandoff: how a URL reaches the running app of a device root. The app
// listens on <root>/brookmesh.sock, a Unix seqpacket socket; a sender
// connects, sends the URL as one message and reads a one-byte answer. Each
// side hears only processes of its own user; a URL is at most kMaxURLBytes
// long, valid UTF-8 without control characters, and has a scheme. The app
// serves its connections side by side and gives each a short deadline.
#pragma once

#include <functional>
#include <string>

namespace platform {

class URLHandoff {
 public:
  static constexpr size_t kMaxURLBytes = 64 * 1024;

  enum class SendResult {
    Delivered,  // the app has the URL
    NoApp,      // nothing listens on the root
    Refused,    // the app or the peer check said no
    Failed,     // the exchange broke off or took too long
  };

  // App side, for the holder of the app lock only: replaces whatever socket
  // an earlier app left, listens, and hands each URL received to `onURL` on
  // a thread of its own, until stopListening() or the end of the process.
  static bool listen(std::function<void(const std::string&)> onURL, std::string* error);
  // Ends the listening and waits for the thread: no URL is handed on after
  // it returns, and a later listen() ends at once. The socket's name
  // stays; its owner removes it.
  static void stopListening();

  // Any process: hands `url` to the app listening on the current device root.
  static SendResult send(const std::string& url, std::string* error);

  static std::string socketPath();
  // Why `text` is not taken as a URL, in a few words; "" when it is one.
  static std::string whyNotAURL(const std::string& text);
};

}  // namespace platform
