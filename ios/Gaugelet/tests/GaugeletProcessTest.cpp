// The gaugelet binary run as its own process, as the system would run it.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FlowCountModel.h"
#include "WidgetFixture.h"
#include "foundation/Files.h"
#include "foundation/RunLoop.h"
#include "testsupport/LocalServer.h"

extern char** environ;

using namespace platform;

namespace {

const std::string kHealthy = "您的流量使用非常健康,请继续保持";
const std::string kFair = "您的流量使用比较健康\uFF0C但有些风险";

class GaugeletProcess {
 public:
  GaugeletProcess(const std::vector<std::string>& arguments, const std::string& server, const std::string& errorFile) {
    std::vector<std::string> args{GAUGELET_BINARY};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      if (!entry.starts_with("BROOKMESH_")) env.push_back(entry);
    }
    env.push_back("BROOKMESH_INTERFACE_SERVER=" + server);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    stdout_ = out[0];
  }

  ~GaugeletProcess() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (stdout_ >= 0) close(stdout_);
  }

  // The next line of standard output, or "" when none comes in time.
  std::string readLine(int timeoutMs = 30000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[512];
      ssize_t n = read(stdout_, chunk, sizeof chunk);
      if (n <= 0) return "";
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  void signal(int number) { kill(pid_, number); }
  // The reader of standard output goes away.
  void closeOutput() {
    close(stdout_);
    stdout_ = -1;
  }

  // The exit status, or -1 when the process did not exit normally in time.
  int wait(int timeoutMs = 30000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int stdout_ = -1;
  bool exited_ = false;
  std::string buffer_;
};

}  // namespace

class GaugeletBinary : public WidgetTest {
 protected:
  void SetUp() override {
    WidgetTest::SetUp();
    server_.server().Post(".*", [this](const httplib::Request&, httplib::Response& response) {
      ++reports_;
      response.set_content("{}", "application/json");
    });
    server_.start();
  }

  std::string errors() const { return Files::readText(errorFile()).value_or(""); }
  std::string errorFile() const { return root_->path() + "/stderr.txt"; }
  std::string widgetDatabase() const {
    return root_->path() + "/containers/" + kWidgetIdentifier + "/Documents/XQInfo.sqlite";
  }

  testsupport::LocalServer server_;
  std::atomic<int> reports_{0};
};

TEST_F(GaugeletBinary, ShowsTheStoredScoreSamplesAndReportsAndEndsOnASignal) {
  {
    GaugeletProcess widget({"--root", root_->path()}, server_.url(), errorFile());
    EXPECT_EQ(widget.readLine(), "100 " + kHealthy);
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return reports_ >= 1; }, 30));
    widget.signal(SIGTERM);
    EXPECT_EQ(widget.wait(), 0) << errors();
  }
  EXPECT_EQ(countRows(widgetDatabase()), 1);

  // The app, another process, stores a score; the next start shows it.
  FlowCountModel::setFlowScore(73.5f);
  GaugeletProcess widget({"--root", root_->path()}, server_.url(), errorFile());
  EXPECT_EQ(widget.readLine(), "73 " + kFair);
  widget.signal(SIGINT);
  EXPECT_EQ(widget.wait(), 0) << errors();
  EXPECT_EQ(countRows(widgetDatabase()), 2);
}

// Real-time signals from outside, those the widget sends itself among them,
// neither end it nor stop its signal thread.
TEST_F(GaugeletBinary, RealTimeSignalsFromOutsideAreIgnored) {
  GaugeletProcess widget({"--root", root_->path()}, server_.url(), errorFile());
  EXPECT_EQ(widget.readLine(), "100 " + kHealthy);
  for (int signal : {SIGRTMIN + 8, SIGRTMIN + 2, SIGRTMIN + 1, SIGRTMIN, SIGRTMAX}) widget.signal(signal);
  // Still alive and still taking signals: the stop of its signal thread from
  // outside was dropped.
  widget.signal(SIGUSR1);
  EXPECT_TRUE(RunLoop::main().runUntil(
      [&] { return errors().find("User defined signal 1 received; ignored") != std::string::npos; }, 30));
  widget.signal(SIGTERM);
  EXPECT_EQ(widget.wait(), 0) << errors();
}

// A report still waiting for its answer when the widget ends: the end stops
// its transfer and runs its completion, without waiting for the answer.
TEST_F(GaugeletBinary, EndsWhileAReportWaitsForItsAnswer) {
  testsupport::LocalServer silent;
  std::mutex mutex;
  std::condition_variable releasedChanged;
  bool released = false;
  std::atomic<int> waiting{0};
  silent.server().Post(".*", [&](const httplib::Request&, httplib::Response& response) {
    ++waiting;
    std::unique_lock<std::mutex> lock(mutex);
    releasedChanged.wait(lock, [&] { return released; });
    response.set_content("{}", "application/json");
  });
  silent.start();
  {
    GaugeletProcess widget({"--root", root_->path()}, silent.url(), errorFile());
    EXPECT_EQ(widget.readLine(), "100 " + kHealthy);
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return waiting >= 1; }, 30));
    widget.signal(SIGTERM);
    EXPECT_EQ(widget.wait(), 0) << errors();
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
  }
  releasedChanged.notify_all();
  EXPECT_NE(errors().find("reportFlow failed with err:cancelled"), std::string::npos) << errors();
  EXPECT_EQ(errors().find("did not finish its end"), std::string::npos) << errors();
  EXPECT_EQ(countRows(widgetDatabase()), 1);
}

// With --snapshot the widget appears (its line), is drawn to the file,
// disappears and the process ends by itself.
TEST_F(GaugeletBinary, SnapshotIsWrittenAndTheProcessEnds) {
  struct Case {
    const char* name;
    std::string file;
    int status;
    bool written;
  };
  const Case cases[] = {
      {"writable", root_->path() + "/widget.png", 0, true},
      {"no such folder", root_->path() + "/missing/widget.png", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GaugeletProcess widget({"--root", root_->path(), "--snapshot", c.file}, server_.url(), errorFile());
    EXPECT_EQ(widget.readLine(), "100 " + kHealthy);
    EXPECT_EQ(widget.wait(), c.status) << errors();
    EXPECT_EQ(widget.readLine(), "");  // standard output ends with the process
    EXPECT_EQ(Files::exists(c.file), c.written);
    std::string message = errors();
    EXPECT_EQ(message.find("could not write the snapshot") != std::string::npos, !c.written) << message;
  }
}

// An existing target that is not a plain file of its own is left exactly as
// it is, and the process says so and fails; an empty path is a bad command
// line.
TEST_F(GaugeletBinary, SnapshotTargetThatIsNoPlainFileIsLeftAlone) {
  const std::string folder = root_->path() + "/targets";
  std::filesystem::create_directories(folder);
  const std::string plain = folder + "/plain.png";
  ASSERT_TRUE(Files::writeAtomically(plain, "kept"));
  struct Case {
    const char* name;
    std::string file;
    std::function<bool()> make;  // false: the case cannot be made here
  };
  const Case cases[] = {
      {"FIFO", folder + "/fifo.png", [&] { return mkfifo((folder + "/fifo.png").c_str(), 0600) == 0; }},
      {"hard link", folder + "/link.png", [&] { return link(plain.c_str(), (folder + "/link.png").c_str()) == 0; }},
      {"symbolic link", folder + "/symlink.png",
       [&] { return symlink(plain.c_str(), (folder + "/symlink.png").c_str()) == 0; }},
      {"device node", folder + "/null.png",
       [&] { return geteuid() == 0 && mknod((folder + "/null.png").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.make()) continue;
    struct stat before;
    ASSERT_EQ(lstat(c.file.c_str(), &before), 0);
    GaugeletProcess widget({"--root", root_->path(), "--snapshot", c.file}, server_.url(), errorFile());
    EXPECT_EQ(widget.readLine(), "100 " + kHealthy);
    EXPECT_EQ(widget.wait(), 1) << errors();
    struct stat after;
    ASSERT_EQ(lstat(c.file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(Files::readText(plain), "kept");
    const std::string message = errors();
    const size_t said = message.find("gaugelet: could not write the snapshot " + c.file + ": ");
    ASSERT_NE(said, std::string::npos) << message;
    EXPECT_EQ(message.find("could not write the snapshot", said + 20), std::string::npos) << message;
  }

  GaugeletProcess empty({"--root", root_->path(), "--snapshot", ""}, server_.url(), errorFile());
  EXPECT_EQ(empty.wait(), 2);
  EXPECT_EQ(empty.readLine(), "");
  EXPECT_NE(errors().find("gaugelet: --snapshot: no file given"), std::string::npos) << errors();
}

// A reader of standard output that is gone does not keep the picture from
// being written: the failed write of the line is the process's own affair.
TEST_F(GaugeletBinary, SnapshotIsWrittenWhenStandardOutputHasNoReader) {
  const std::string file = root_->path() + "/unread.png";
  GaugeletProcess widget({"--root", root_->path(), "--snapshot", file}, server_.url(), errorFile());
  widget.closeOutput();
  EXPECT_EQ(widget.wait(), 0) << errors();
  EXPECT_TRUE(Files::exists(file));
}

// --open with no app on the root starts one that holds none of the widget's
// streams; a second --open goes to that app instead of starting another.
TEST_F(GaugeletBinary, OpenStartsTheAppOnlyWhenNoneRuns) {
  const std::string appLog = root_->path() + "/brookmesh.log";
  auto openOnce = [&] {
    GaugeletProcess widget({"--root", root_->path(), "--open", "--snapshot", root_->path() + "/w.png"},
                           server_.url(), errorFile());
    EXPECT_EQ(widget.readLine(), "100 " + kHealthy);
    EXPECT_EQ(widget.wait(), 0) << errors();
    EXPECT_EQ(widget.readLine(), "");  // the app started does not hold the pipe open
  };
  auto appLogHas = [&](const std::string& text, int times) {
    return RunLoop::main().runUntil(
        [&] {
          std::string log = Files::readText(appLog).value_or("");
          int found = 0;
          for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++found;
          return found >= times;
        },
        30);
  };

  openOnce();
  EXPECT_NE(errors().find("openURL: started"), std::string::npos) << errors();
  ASSERT_TRUE(appLogHas("ShareClient handleOpenURL: Brookmesh://", 1));
  const std::string log = Files::readText(appLog).value_or("");
  const size_t open = log.find("brookmesh[");
  ASSERT_NE(open, std::string::npos);
  const pid_t app = std::stoi(log.substr(open + 10));
  // Not our child: ended by its pid whatever happens below.
  std::unique_ptr<const pid_t, void (*)(const pid_t*)> ender(&app, [](const pid_t* pid) { kill(*pid, SIGTERM); });
  for (int stream : {0, 1}) {
    std::error_code ec;
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(app) + "/fd/" + std::to_string(stream), ec),
              "/dev/null");
  }

  openOnce();
  EXPECT_NE(errors().find("openURL: handed Brookmesh:// to the running app"), std::string::npos) << errors();
  EXPECT_TRUE(appLogHas("ShareClient handleOpenURL: Brookmesh://", 2));
  EXPECT_TRUE(appLogHas("launching on device root", 1));

  ender.reset();
  EXPECT_TRUE(appLogHas("Terminated received; ending", 1));
}

TEST_F(GaugeletBinary, BadCommandLineOrUnusableRootExitsWithTwoAndOneLine) {
  std::string file = root_->path() + "/not-a-folder";
  ASSERT_TRUE(Files::writeAtomically(file, "x"));
  // A root that others can write is refused as unusable.
  std::string openRoot = root_->path() + "/open-root";
  std::filesystem::create_directory(openRoot);
  std::filesystem::permissions(openRoot, std::filesystem::perms::all);
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},           {"--snapshot"}, {"stray"}, {"--root", file}, {"--root", file + "/below"},
      {"--root", ""},        {"--root", "/proc"}, {"--root", openRoot},
  };
  for (const auto& arguments : cases) {
    SCOPED_TRACE(arguments.back());
    GaugeletProcess widget(arguments, server_.url(), errorFile());
    EXPECT_EQ(widget.readLine(5000), "");
    EXPECT_EQ(widget.wait(), 2);
    std::string message = errors();
    EXPECT_TRUE(message.starts_with("gaugelet: ")) << message;
    EXPECT_EQ(message.find('\n'), message.size() - 1) << message;
  }
}
