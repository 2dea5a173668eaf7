/*
 * Implements the fixture for the tests that start the brookmesh binary as a separate process and
 * look at what it leaves on disk. SetUp makes a device folder only its owner may use; run() starts
 * the binary on it, pointed at the fake server unless told otherwise, with a fresh log file per
 * run. The other helpers reach into the app's container from outside: flowInfoRows and
 * insertCellularRow both open the same SQLite database that a running app may be writing at the
 * same moment. publishBundle and publishArchive stage a zip on disk and hand its bytes to the fake
 * server.
 */
#include "AppProcessTest.h"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "testsupport/FlowInfoRows.h"

namespace fs = std::filesystem;

namespace apptest {

void AppProcessTest::SetUp() {
  // deviceRoot_ is set here, before any test body, because run() and every path helper build on
  // it.
  deviceRoot_ = root_.path() + "/device";
  fs::create_directories(deviceRoot_);
  // Whatever the umask of the test: a root others can write is refused.
  fs::permissions(deviceRoot_, fs::perms::owner_all);
}

std::unique_ptr<AppProcess> AppProcessTest::run(std::vector<std::string> arguments,
                                                std::vector<std::string> environment, StandardError errors) {
  // The root comes first, so run({"--x"}) starts the binary with --root <deviceRoot_> --x.
  arguments.insert(arguments.begin(), {"--root", deviceRoot_});
  // Only an entry starting with the full "BROOKMESH_INTERFACE_SERVER=" counts; such an entry, even
  // with an empty value, keeps the fake server's URL out.
  const bool serverGiven = std::any_of(environment.begin(), environment.end(), [](const auto& e) {
    return e.starts_with("BROOKMESH_INTERFACE_SERVER=");
  });
  if (!serverGiven) environment.push_back("BROOKMESH_INTERFACE_SERVER=" + server_.url());
  // runs_ is raised before use, so a test's first run logs to run1.log and its second to run2.log,
  // never reusing a file.
  const std::string logPath = root_.path() + "/run" + std::to_string(++runs_) + ".log";
  auto process = std::make_unique<AppProcess>(arguments, environment, logPath, errors);
  // EXPECT rather than ASSERT: a failed start is recorded, yet the process object is still
  // returned to the caller.
  EXPECT_TRUE(process->started());
  return process;
}

std::vector<std::string> AppProcessTest::rootEntries() const {
  std::vector<std::string> names;
  // directory_iterator gives no set order, which is why the names are sorted below.
  for (const auto& entry : fs::directory_iterator(deviceRoot_)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string AppProcessTest::appCachePath() const {
  return deviceRoot_ + "/containers/com.zandorveth.Brookmesh/Library/Caches/XQJsCache";
}

std::string AppProcessTest::ownBundlePath() {
  return fs::path(BROOKMESH_BINARY).parent_path().string() + "/Brookmesh.app/main.jsbundle";
}

int AppProcessTest::flowInfoRows() const { return testsupport::countFlowInfoRows(databasePath()); }

void AppProcessTest::insertCellularRow(double bytes, double timestamp) const {
  sqlite3* db = nullptr;
  // ASSERT_EQ in a void method returns from it on failure, so no statement below runs without an
  // open database.
  ASSERT_EQ(sqlite3_open_v2(databasePath().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);  // the app may be writing
  sqlite3_stmt* statement = nullptr;
  // Only the cellular received-bytes column and the timestamp are bound; the other three byte
  // columns are stored as 0.
  const char* sql = "insert into FlowInfo (mOByte, mIByte, wOByte, wIByte, timestamp) values (0, ?, 0, 0, ?)";
  EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), SQLITE_OK);
  sqlite3_bind_double(statement, 1, bytes);
  sqlite3_bind_double(statement, 2, timestamp);
  EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

std::string AppProcessTest::databasePath() const {
  return deviceRoot_ + "/containers/com.zandorveth.Brookmesh/Documents/XQInfo.sqlite";
}

void AppProcessTest::publishBundle(const std::string& script) {
  publishArchive({{"main.jsbundle", script}, {"assets/published.png", "image"}});
}

void AppProcessTest::publishArchive(const std::vector<updatetest::ZipEntry>& entries) {
  const std::string zipPath = root_.path() + "/published.zip";
  // An earlier archive is removed first so writeZip starts from no file; remove simply returns
  // false when there is none.
  fs::remove(zipPath);
  ASSERT_TRUE(updatetest::writeZip(zipPath, entries));
  server_.publishArchive(updatetest::readFile(zipPath));
}

std::string AppProcessTest::writeFile(const std::string& name, const std::string& content) const {
  const std::string path = root_.path() + "/" + name;
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before its path is returned.
  std::ofstream(path) << content;
  return path;
}

std::string AppProcessTest::makePrivateFolder(const std::string& name) const {
  const std::string path = root_.path() + "/" + name;
  fs::create_directory(path);
  // Set explicitly so the folder is owner-only whatever the test's umask.
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

}  // namespace apptest
