// What a power cut leaves of the device root. The root is a file system in an
// image file on a loop device; the app runs a bundle that sets the user info
// and writes the script storage every 20 ms. At random moments the app is
// stopped, the image is copied once the device has had nothing in flight for
// 30 ms (so the copy holds every write submitted, as a disk does after a
// cut), and the app goes on. Each copy, mounted on a loop device of its own,
// must hold preferences that parse with the device id and user id, script
// storage values that are whole (as the store reads them), the values stored
// 2 s before the cut or later ones, and a traffic database that passes its integrity check.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AppProcessTest.h"
#include "foundation/Files.h"
#include "foundation/Json.h"
#include "script/ScriptStore.h"
#include "testsupport/LoopMount.h"

namespace fs = std::filesystem;
using apptest::AppProcessTest;
using testsupport::LoopMount;

namespace {

constexpr uint64_t kImageBytes = 320ull << 20;  // XFS takes nothing smaller than 300 MiB
constexpr int kImages = 10;
constexpr int kPadding = 6000;  // a value spans two blocks
constexpr int64_t kKeptAfterMs = 2000;
const char* const kUserId = "crash-user";
const char* const kContainer = "containers/com.zandorveth.Brookmesh";

// Every 20 ms: the user info with a new token, and two storage values, each
// "<key>|<count>|<ms>|<padding>|<count>|end". Every fifth stored "tick" is
// logged with the time its write was done.
std::string bundleScript() {
  return "Bridge.registerApp('Brookmesh', function () {\n"
         "  console.log('crash image bundle running');\n"
         "  var padding = new Array(" +
         std::to_string(kPadding + 1) +
         ").join('x');\n"
         "  var n = 0;\n"
         "  function valueOf(key, count) {\n"
         "    return key + '|' + count + '|' + Date.now() + '|' + padding + '|' + count + '|end';\n"
         "  }\n"
         "  function step() {\n"
         "    var count = ++n;\n"
         "    Bridge.modules.UserInfoInterface.setUserInfo('" +
         kUserId +
         "', 'token-' + count, 'invite');\n"
         "    Bridge.storage.setItem('tick', valueOf('tick', count), function (error) {\n"
         "      if (error) console.log('storing tick failed: ' + JSON.stringify(error));\n"
         "      else if (count % 5 === 0) console.log('stored tick ' + count + ' done at ' + Date.now());\n"
         "    });\n"
         "    var other = 'other-' + (count % 4);\n"
         "    Bridge.storage.setItem(other, valueOf(other, count), function () {});\n"
         "    setTimeout(step, 20);\n"
         "  }\n"
         "  step();\n"
         "});\n";
}

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The highest tick whose write was done at or before `beforeMs`, from the
// lines the app has logged; 0 when none.
int64_t tickDoneBefore(const std::string& log, int64_t beforeMs) {
  static const std::regex line(R"(stored tick (\d+) done at (\d+))");
  int64_t tick = 0;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
    if (static_cast<int64_t>(std::stoll((*it)[2])) <= beforeMs) tick = std::max(tick, static_cast<int64_t>(std::stoll((*it)[1])));
  }
  return tick;
}

// When the latest tick logged was done; 0 when none was.
int64_t latestTickDoneAt(const std::string& log) {
  static const std::regex line(R"(stored tick \d+ done at (\d+))");
  int64_t doneAt = 0;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
    doneAt = std::max(doneAt, static_cast<int64_t>(std::stoll((*it)[1])));
  }
  return doneAt;
}

// Whether every thread of `pid` is stopped.
bool allThreadsStopped(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  bool any = false;
  for (const auto& task : fs::directory_iterator(tasks, error)) {
    std::ifstream stat(task.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t end = text.rfind(')');
    if (end == std::string::npos || end + 2 >= text.size()) return false;
    if (text[end + 2] != 'T' && text[end + 2] != 't') return false;
    any = true;
  }
  return any && !error;
}

// A copy of the image file that keeps its holes.
bool copySparse(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool copied = in >= 0 && out >= 0;
  const off_t size = copied ? ::lseek(in, 0, SEEK_END) : 0;
  for (off_t data = 0; copied && (data = ::lseek(in, data, SEEK_DATA)) >= 0;) {
    const off_t hole = ::lseek(in, data, SEEK_HOLE);
    off_t inAt = data, outAt = data;
    while (copied && inAt < hole) {
      const ssize_t n = ::copy_file_range(in, &inAt, out, &outAt, static_cast<size_t>(hole - inAt), 0);
      copied = n > 0;
    }
    data = hole;
  }
  copied = copied && ::ftruncate(out, size) == 0;
  if (in >= 0) ::close(in);
  if (out >= 0) ::close(out);
  return copied;
}

// A storage value as the bundle writes it: its key and count, or nothing
// when it is not whole.
struct StoredValue {
  std::string key;
  int64_t count = 0;
};

std::optional<StoredValue> parseValue(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, '|');) parts.push_back(part);
  if (parts.size() != 6 || parts[5] != "end" || parts[1] != parts[4] || parts[3] != std::string(kPadding, 'x')) {
    return std::nullopt;
  }
  if (parts[1].empty() || parts[1].find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return StoredValue{parts[0], std::stoll(parts[1])};
}

struct Expected {
  std::string deviceId;
  int64_t tickAtLeast = 0;
};

// The faults of the device root mounted at `root`, one line each.
std::vector<std::string> faultsOf(const std::string& root, const Expected& expected) {
  std::vector<std::string> faults;
  const std::string container = root + "/" + kContainer;

  const std::string preferencesPath = container + "/Library/Preferences/com.zandorveth.Brookmesh.json";
  const auto preferencesText = platform::Files::readText(preferencesPath);
  const auto preferences = preferencesText ? platform::Json::unarchive(*preferencesText) : std::nullopt;
  if (!preferences || !preferences->isDictionary()) {
    faults.push_back("preferences do not parse (" +
                     (preferencesText ? std::to_string(preferencesText->size()) + " bytes" : "no file") + ")");
  } else {
    if ((*preferences)["nXQDeviceId"].text() != expected.deviceId) faults.push_back("preferences: device id changed");
    if ((*preferences)["nXQUserId"].text() != kUserId) faults.push_back("preferences: user id lost");
  }

  // Read as the app reads them, by the store itself.
  int64_t tick = 0;
  const std::string storage = container + "/Documents/ScriptStorage";
  {
    platform::ScriptStore store(storage);
    for (const std::string key : {"tick", "other-0", "other-1", "other-2", "other-3"}) {
      bool failed = false;
      const auto text = store.read(platform::ScriptStore::nameOf(key), &failed);
      if (failed) faults.push_back("storage value " + key + " cannot be read: " + store.lastFailure());
      if (!text) continue;
      const auto value = parseValue(*text);
      if (!value || value->key != key) {
        faults.push_back("storage value " + key + " is not whole (" + std::to_string(text->size()) + " bytes, " +
                         std::to_string(std::count(text->begin(), text->end(), '\0')) + " of them zero)");
      } else if (key == "tick") {
        tick = value->count;
      }
    }
  }
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(storage, error)) {
    if (entry.path().filename().string().find(".damaged-") != std::string::npos) {
      faults.push_back("storage file found damaged: " + entry.path().filename().string());
    }
  }
  if (tick < expected.tickAtLeast) {
    faults.push_back("storage: tick " + std::to_string(tick) + " where " + std::to_string(expected.tickAtLeast) +
                     " was stored 2 s before the cut");
  }

  sqlite3* db = nullptr;
  std::string integrity = "cannot open";
  if (sqlite3_open_v2((container + "/Documents/XQInfo.sqlite").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) ==
      SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    integrity = "cannot check";
    if (sqlite3_prepare_v2(db, "pragma integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      integrity = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  if (integrity != "ok") faults.push_back("traffic database: " + integrity);
  return faults;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "  " + line + "\n";
  return text;
}

class AppProcessCrashImageTest : public AppProcessTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // The copies are checked by mounting them, apart from the running root.
  std::string copies() const { return root_.path() + "/copies"; }

  std::optional<LoopMount> device_;
};

TEST_P(AppProcessCrashImageTest, EveryPowerCutLeavesPreferencesStorageAndDatabaseWhole) {
  const std::string type = GetParam();
  device_.emplace(LoopMount::formatted(root_.path() + "/device.img", kImageBytes, type, deviceRoot_));
  if (!device_->mounted()) GTEST_SKIP() << device_->error();
  fs::permissions(deviceRoot_, fs::perms::owner_all);
  fs::create_directories(copies());

  publishBundle(bundleScript());
  auto first = run();
  ASSERT_TRUE(first->waitForLog("updateCheckResult:9"));
  ASSERT_EQ(first->endBy(SIGTERM), 0);

  auto app = run();
  ASSERT_TRUE(app->waitForLog("[JS] crash image bundle running"));
  // The ids are on disk in the running root, and have been for 2 s.
  Expected expected;
  const std::string livePreferences =
      deviceRoot_ + "/" + kContainer + "/Library/Preferences/com.zandorveth.Brookmesh.json";
  ASSERT_TRUE(apptest::waitFor([&] {
    const auto text = platform::Files::readText(livePreferences);
    const auto preferences = text ? platform::Json::unarchive(*text) : std::nullopt;
    if (!preferences || (*preferences)["nXQUserId"].text() != kUserId) return false;
    expected.deviceId = (*preferences)["nXQDeviceId"].text();
    return !expected.deviceId.empty();
  }));
  const int64_t idsSeen = nowMs();
  ASSERT_TRUE(apptest::waitFor([&] { return latestTickDoneAt(app->log()) >= idsSeen + kKeptAfterMs; }))
      << app->log();

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("random moments from seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> runMs(50, 400);
  for (int image = 0; image < kImages; ++image) {
    SCOPED_TRACE("image " + std::to_string(image));
    std::this_thread::sleep_for(std::chrono::milliseconds(runMs(random)));
    app->signal(SIGSTOP);
    ASSERT_TRUE(apptest::waitFor([&] { return allThreadsStopped(app->pid()); }));
    const int64_t cut = nowMs();
    const bool idle = device_->waitForIdle(std::chrono::milliseconds(30), std::chrono::seconds(60));
    const std::string copy = copies() + "/image.img";
    const bool copied = idle && copySparse(root_.path() + "/device.img", copy);
    app->signal(SIGCONT);
    ASSERT_TRUE(idle) << "the loop device never went idle";
    ASSERT_TRUE(copied);

    expected.tickAtLeast = tickDoneBefore(app->log(), cut - kKeptAfterMs);
    {
      LoopMount mounted =
          LoopMount::existing(copy, type, copies() + "/mounted", type == "xfs" ? "nouuid" : "");
      ASSERT_TRUE(mounted.mounted()) << "the image does not mount: " << mounted.error();
      const std::vector<std::string> faults = faultsOf(copies() + "/mounted", expected);
      EXPECT_TRUE(faults.empty()) << "after a cut at " << cut << ":\n" << joined(faults);
    }
    fs::remove(copy);
  }
  EXPECT_EQ(app->count("storing tick failed"), 0);
  EXPECT_EQ(app->endBy(SIGTERM), 0);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, AppProcessCrashImageTest, ::testing::Values("ext4", "xfs"),
                         [](const ::testing::TestParamInfo<const char*>& param) { return std::string(param.param); });

}  // namespace
