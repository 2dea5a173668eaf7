// The fixture of the tests that run the brookmesh binary from outside: a
// private device root in a temporary folder and a fake interface server that
// every run is pointed at.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AppProcess.h"
#include "app/tests/support/FakeInterfaceServer.h"
#include "testsupport/TempDeviceRoot.h"
#include "updater/tests/XQUpdateUtilsTestSupport.h"

namespace apptest {

class AppProcessTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // Starts the binary on the device root, talking to the fake server unless
  // `environment` names another BROOKMESH_INTERFACE_SERVER.
  std::unique_ptr<AppProcess> run(std::vector<std::string> arguments = {}, std::vector<std::string> environment = {},
                                  StandardError errors = StandardError::File);

  // The names in the device root, sorted.
  std::vector<std::string> rootEntries() const;
  std::string appCachePath() const;
  std::string databasePath() const;
  // The bundle that the binary ships beside itself.
  static std::string ownBundlePath();
  int flowInfoRows() const;
  // Stores a traffic row of `bytes` received on cellular at `timestamp`,
  // beside the running app.
  void insertCellularRow(double bytes, double timestamp) const;

  // Publishes `script` as an encrypted bundle archive and offers it to the
  // next update check.
  void publishBundle(const std::string& script);
  // Publishes an archive of `entries`, whatever they are, in the same way.
  void publishArchive(const std::vector<updatetest::ZipEntry>& entries);

  // Writes `content` to a file `name` in the temporary folder, outside the
  // device root; returns its path.
  std::string writeFile(const std::string& name, const std::string& content) const;
  // Makes a folder `name` in the temporary folder that only its owner may
  // use; returns its path.
  std::string makePrivateFolder(const std::string& name) const;

  testsupport::TempDeviceRoot root_;
  FakeInterfaceServer server_;
  std::string deviceRoot_;
  int runs_ = 0;
};

}  // namespace apptest
