// Descriptor 2 taken for the log: what is written there becomes log lines,
// known lines are left out, and a write there never waits for a standard
// error that nobody reads. Each test gives the process's descriptor 2 back.
#include "foundation/StandardErrorDrain.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "foundation/Log.h"
#include "testsupport/LogCapture.h"

using platform::StandardErrorDrain;

namespace {

// Keeps the process's descriptor 2 and puts it back.
class SavedStandardError {
 public:
  SavedStandardError() : saved_(fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3)) {}
  ~SavedStandardError() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  SavedStandardError(const SavedStandardError&) = delete;
  SavedStandardError& operator=(const SavedStandardError&) = delete;

 private:
  int saved_;
};

void writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    ASSERT_GT(n, 0);
    done += static_cast<size_t>(n);
  }
}

TEST(StandardErrorDrainTest, WritesToDescriptorTwoBecomeLogLines) {
  SavedStandardError saved;
  testsupport::LogCapture log;
  ASSERT_TRUE(StandardErrorDrain::start({"ERROR: a known line"}));
  writeAll(STDERR_FILENO, "library says\nERROR: a known line\nbell\a here\npart");
  writeAll(STDERR_FILENO, "s of a line\n");
  // The longest line there is, with no newline at its end.
  writeAll(STDERR_FILENO, std::string(StandardErrorDrain::kLongestLine, 'x'));
  StandardErrorDrain::stop();

  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "library says");
  EXPECT_EQ(lines[1], "bell\\x07 here");
  EXPECT_EQ(lines[2], "parts of a line");
  EXPECT_TRUE(lines[3].starts_with("xxx"));
  EXPECT_LE(lines[3].size(), platform::Log::kLineLimit);  // cut like any log line
  EXPECT_EQ(log.count("known"), 0);
}

// Standard error is a pipe that is full and never read: 4 MiB written to
// descriptor 2 go through, and each of its lines reaches the log.
TEST(StandardErrorDrainTest, WritesToDescriptorTwoNeverWaitForAStalledStandardError) {
  SavedStandardError saved;
  int stalled[2];
  ASSERT_EQ(pipe2(stalled, O_CLOEXEC | O_NONBLOCK), 0);
  fcntl(stalled[1], F_SETPIPE_SZ, 4096);
  const std::string filler(4096, '.');
  while (write(stalled[1], filler.data(), filler.size()) > 0) {
  }
  fcntl(stalled[1], F_SETFL, 0);
  dup2(stalled[1], STDERR_FILENO);
  close(stalled[1]);

  testsupport::LogCapture log;
  ASSERT_TRUE(StandardErrorDrain::start({}));
  const std::string line = std::string(63, 'y') + "\n";
  std::string block;
  for (int i = 0; i < 1024; ++i) block += line;
  for (int i = 0; i < 64; ++i) writeAll(STDERR_FILENO, block);
  StandardErrorDrain::stop();
  EXPECT_EQ(log.count(std::string(63, 'y')), 64 * 1024);
  // The read end stays open: the log writer still waits in its write there.
}

}  // namespace
