/*
 * Runs losetup, mkfs, mount and umount as child processes to put an image file on a loop device
 * and mount it. formatted makes and formats a new image; existing only attaches and mounts one.
 * Each step stops at the first failure and records its output in error_. The destructor undoes
 * only what was reached: an unmount when mounted_ is set, a detach when device_ is set.
 */
#include "LoopMount.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "CleanSpawnSignals.h"

// Children get this process's environment, PATH included, which posix_spawnp searches.
extern char** environ;

namespace testsupport {

namespace {

// The number of requests in flight, reads and writes, or -1 when unknown.
long inFlight(const std::string& device) {
  // "/dev/loop3" gives "loop3", whose sysfs inflight file holds two counts, reads then writes.
  const std::string name = std::filesystem::path(device).filename().string();
  std::ifstream file("/sys/block/" + name + "/inflight");
  long reads = -1, writes = -1;
  if (!(file >> reads >> writes)) return -1;
  return reads + writes;
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

int LoopMount::run(const std::vector<std::string>& arguments, std::string* output) {
  int ends[2];
  // Both ends are close-on-exec; the dup2 copies onto stdout and stderr are not, so the child
  // holds only those, and the read sees end of file once the child is gone.
  if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  CleanSpawnSignals attributes;
  pid_t pid = -1;
  // posix_spawnp returns an error number instead of setting errno, hence strerror(spawned) below.
  const int spawned = posix_spawnp(&pid, argv[0], &actions, attributes.get(), argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  std::string text;
  char chunk[4096];
  // Reads until end of file, retrying on EINTR; skipped when the spawn failed.
  for (ssize_t n; spawned == 0 && ((n = ::read(ends[0], chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR));) {
    if (n > 0) text.append(chunk, static_cast<size_t>(n));
  }
  ::close(ends[0]);
  if (output) *output = trimmed(text);
  if (spawned != 0) {
    if (output) *output = arguments[0] + ": " + std::strerror(spawned);
    return -1;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal gives -1, the same as one that never started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

LoopMount LoopMount::formatted(const std::string& image, uint64_t bytes, const std::string& type,
                               const std::string& folder) {
  LoopMount loop(image, folder);
  if (::geteuid() != 0) {
    loop.error_ = "loop devices need root";
    return loop;
  }
  if (::access("/dev/loop-control", F_OK) != 0) {
    loop.error_ = "no /dev/loop-control";
    return loop;
  }
  std::string output;
  const std::string mkfs = "mkfs." + type;
  // Running "mkfs.<type> -V" only probes that the tool exists.
  if (run({mkfs, "-V"}, &output) != 0) {
    loop.error_ = mkfs + " cannot be run: " + output;
    return loop;
  }
  std::error_code error;
  std::filesystem::remove(image, error);
  std::ofstream(image).close();
  // On success resize_file clears `error`, so a failed remove of a missing image is not reported.
  std::filesystem::resize_file(image, bytes, error);
  if (error) {
    loop.error_ = "cannot make " + image + ": " + error.message();
    return loop;
  }
  if (!loop.attach()) return loop;
  // ext4 initialises its inode tables at once, not in the background, so
  // that the device is idle whenever the file system's user is.
  std::vector<std::string> format = {mkfs, "-q"};
  if (type == "ext4") format.insert(format.end(), {"-F", "-E", "lazy_itable_init=0,lazy_journal_init=0"});
  // -F for ext4 and -f for xfs make mkfs write over whatever the device holds.
  if (type == "xfs") format.push_back("-f");
  format.push_back(loop.device_);
  if (run(format, &output) != 0) {
    loop.fail(mkfs, output);
    return loop;
  }
  // Failure is left in error_ by mount() itself.
  loop.mount(type, "");
  return loop;
}

LoopMount LoopMount::existing(const std::string& image, const std::string& type, const std::string& folder,
                              const std::string& options) {
  LoopMount loop(image, folder);
  if (loop.attach()) loop.mount(type, options);
  return loop;
}

LoopMount::LoopMount(LoopMount&& other) noexcept
    : image_(std::move(other.image_)),
      folder_(std::move(other.folder_)),
      device_(std::move(other.device_)),
      mounted_(other.mounted_),
      error_(std::move(other.error_)) {
  // Clearing these stops the moved-from object's destructor from unmounting or detaching.
  other.device_.clear();
  other.mounted_ = false;
}

LoopMount::~LoopMount() {
  std::string output;
  if (mounted_ && run({"umount", folder_}, &output) != 0) {
    // Still busy (a process of the test not yet reaped): detached now, gone
    // once the last user is.
    ::umount2(folder_.c_str(), MNT_DETACH);
  }
  // After the unmount, since the file system sits on the device.
  if (!device_.empty()) run({"losetup", "-d", device_}, &output);
}

// Another process may take the free device found between the finding and
// the taking; then the next one is tried.
bool LoopMount::attach() {
  std::string output;
  for (int attempt = 0; attempt < 5; ++attempt) {
    // --find picks a free device, attaches the image and prints the device's name.
    if (run({"losetup", "--find", "--show", image_}, &output) == 0) {
      device_ = output;
      return true;
    }
  }
  // Reports only the output of the last of the five tries.
  fail("losetup", output);
  return false;
}

bool LoopMount::mount(const std::string& type, const std::string& options) {
  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  std::vector<std::string> command = {"mount", "-t", type};
  if (!options.empty()) command.insert(command.end(), {"-o", options});
  command.insert(command.end(), {device_, folder_});
  std::string output;
  if (run(command, &output) != 0) {
    fail("mount -t " + type, output);
    return false;
  }
  mounted_ = true;
  return true;
}

void LoopMount::fail(const std::string& step, const std::string& output) {
  error_ = step + " failed: " + output;
}

bool LoopMount::waitForIdle(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) const {
  using Clock = std::chrono::steady_clock;
  // With quiet = 50 ms, the first zero reading starts the clock, any nonzero reading resets it,
  // and 50 ms of zero readings in a row return true; an unreadable count returns false at once.
  const auto giveUp = Clock::now() + limit;
  auto idleSince = Clock::now();
  bool idle = false;
  while (Clock::now() < giveUp) {
    const long requests = inFlight(device_);
    if (requests < 0) return false;
    const auto now = Clock::now();
    if (requests > 0) {
      idle = false;
    } else if (!idle) {
      idle = true;
      idleSince = now;
    } else if (now - idleSince >= quiet) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace testsupport
