/*
 * Stands in for the app's interface server in a test, serving two routes from a local HTTP server.
 * Both route handlers and the test's own calls share one mutex: answerInterface appends each
 * called interface name to a list and wakes waitForRequests through a condition variable, while
 * publishArchive and setUpdateAnswer change what the next update check and bundle download return.
 * publishArchive encrypts the archive, and the update answer carries the MD5 of those encrypted
 * bytes and the key, so a client can verify and decrypt what /bundle.bin serves.
 */
#include "app/tests/support/FakeInterfaceServer.h"

#include <algorithm>
#include <chrono>

#include "foundation/Json.h"
#include "updater/tests/XQUpdateUtilsTestSupport.h"

namespace apptest {

namespace {

// Passed both to encryptArchive and, as "initKey", in the update answer, so the client decrypts
// with the same value the server encrypted with.
constexpr const char* kInitKey = "k3y-2027";

}  // namespace

FakeInterfaceServer::FakeInterfaceServer() {
  // Routes are registered before start(), so no request can reach the server before it has a
  // handler.
  server_.server().Post("/interface.php", [this](const httplib::Request& request, httplib::Response& response) {
    answerInterface(request, response);
  });
  server_.server().Get("/bundle.bin",
                       [this](const httplib::Request&, httplib::Response& response) { answerBundle(response); });
  server_.start();
}

int FakeInterfaceServer::requests(const std::string& interfaceName) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts every recorded call, including the empty name recorded for a body that does not parse.
  return static_cast<int>(std::count(interfaces_.begin(), interfaces_.end(), interfaceName));
}

bool FakeInterfaceServer::waitForRequests(const std::string& interfaceName, int times, double timeoutSeconds) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is checked before the first wait and again after each notify_all from
  // answerInterface, so a count already reached returns true at once.
  return called_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [&] {
    return std::count(interfaces_.begin(), interfaces_.end(), interfaceName) >= times;
  });
}

void FakeInterfaceServer::setUpdateAnswer(std::string json) {
  std::lock_guard<std::mutex> lock(mutex_);
  updateAnswer_ = std::move(json);
}

void FakeInterfaceServer::publishArchive(const std::string& archive) {
  // The MD5 is taken over the encrypted bytes, since those are what /bundle.bin serves and the
  // client checks.
  const std::string encrypted = updatetest::encryptArchive(archive, kInitKey);
  platform::Value data(platform::Dictionary{{"isUpdate", true},
                                            {"fileUrl", url() + "/bundle.bin"},
                                            {"fileMd5", updatetest::md5Hex(encrypted)},
                                            {"initKey", kInitKey},
                                            {"fileVersion", "2.0"}});
  const std::string answer = *platform::Json::write(platform::Value(platform::Dictionary{{"data", data}}));
  // Bytes and answer change under one lock, so no handler can pair the new answer with the old
  // bytes.
  std::lock_guard<std::mutex> lock(mutex_);
  publishedBytes_ = encrypted;
  updateAnswer_ = answer;
}

void FakeInterfaceServer::answerInterface(const httplib::Request& request, httplib::Response& response) {
  auto body = platform::Json::parse(request.body);
  // A body that does not parse is recorded under the empty name and gets the empty "data" answer.
  const std::string name = body ? (*body)["interface"]["interfaceName"].text() : "";
  std::lock_guard<std::mutex> lock(mutex_);
  interfaces_.push_back(name);
  // Notified while still holding the lock, after the name is in the list the waiters count.
  called_.notify_all();
  response.set_content(name == kUpdateCheck ? updateAnswer_ : R"({"data":{}})", "application/json");
}

void FakeInterfaceServer::answerBundle(httplib::Response& response) {
  std::lock_guard<std::mutex> lock(mutex_);
  response.set_content(publishedBytes_, "application/octet-stream");
}

}  // namespace apptest
