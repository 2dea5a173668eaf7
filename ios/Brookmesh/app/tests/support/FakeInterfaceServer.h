// FakeInterfaceServer: the app's interface server, on 127.0.0.1 for one test.
// It records the name of every interface called, answers the update check
// with an answer the test sets (no update at first) and every other
// interface with an empty "data", and serves the published bundle archive.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "testsupport/LocalServer.h"

namespace apptest {

class FakeInterfaceServer {
 public:
  static constexpr const char* kUpdateCheck = "Corvana_GetAppUpdateFile";

  // Serves from construction on.
  FakeInterfaceServer();
  FakeInterfaceServer(const FakeInterfaceServer&) = delete;
  FakeInterfaceServer& operator=(const FakeInterfaceServer&) = delete;

  std::string url() const { return server_.url(); }

  // How often `interfaceName` has been called so far.
  int requests(const std::string& interfaceName) const;

  // Waits until `interfaceName` has been called at least `times` times;
  // false if that has not happened within `timeoutSeconds`.
  bool waitForRequests(const std::string& interfaceName, int times, double timeoutSeconds) const;

  // The body of every later answer to the update check.
  void setUpdateAnswer(std::string json);

  // Encrypts `archive` (the bytes of a zip file), serves it and offers it
  // to every later update check as version "2.0".
  void publishArchive(const std::string& archive);

 private:
  void answerInterface(const httplib::Request& request, httplib::Response& response);
  void answerBundle(httplib::Response& response);

  mutable std::mutex mutex_;
  mutable std::condition_variable called_;
  std::vector<std::string> interfaces_;
  std::string updateAnswer_ = R"({"data":{"isUpdate":false}})";
  std::string publishedBytes_;
  // Last, so that its thread has stopped before the members it uses go.
  testsupport::LocalServer server_;
};

}  // namespace apptest
