#include "CrashReport.h"

#include <errno.h>
#include <execinfo.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>

namespace platform {

namespace {

struct FatalSignal {
  int number;
  const char* name;
  const char* meaning;
};

constexpr FatalSignal kFatalSignals[] = {
    {SIGSEGV, "SIGSEGV", "segmentation fault"}, {SIGBUS, "SIGBUS", "bus error"},
    {SIGILL, "SIGILL", "illegal instruction"},  {SIGFPE, "SIGFPE", "arithmetic error"},
    {SIGABRT, "SIGABRT", "abort"},
};
constexpr size_t kSignalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];
constexpr int kMostFrames = 64;
constexpr size_t kAlternateStackSize = 64 * 1024;

std::atomic<int> outputFd{STDERR_FILENO};
std::atomic<int> unreadFd{-1};
std::atomic<pid_t> crashingThread{0};
// Set once by install(), before the handlers; read-only afterwards.
struct sigaction previousActions[kSignalCount];
long utcOffsetSeconds = 0;

pid_t threadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

void writeAll(int fd, const char* text, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, text, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    size -= static_cast<size_t>(n);
  }
}

// A line built in a fixed buffer, without allocation; what does not fit is
// left out.
class LineBuffer {
 public:
  void text(const char* s) {
    while (*s && used_ < sizeof buffer_) buffer_[used_++] = *s++;
  }
  void character(char c) {
    if (used_ < sizeof buffer_) buffer_[used_++] = c;
  }
  void decimal(uint64_t value, int width = 1) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value > 0 || n < width);
    while (n > 0) character(digits[--n]);
  }
  void hex(uintptr_t value) {
    text("0x");
    char digits[20];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[value & 0xf];
      value >>= 4;
    } while (value > 0);
    while (n > 0) character(digits[--n]);
  }
  // Printable ASCII as it is, anything else as "?".
  void printable(const char* s) {
    for (; *s; ++s) character(*s >= 0x20 && *s < 0x7f && *s != '"' ? *s : '?');
  }
  void writeTo(int fd) const { writeAll(fd, buffer_, used_); }

 private:
  char buffer_[512];
  size_t used_ = 0;
};

// Days since 1970-01-01 to a civil date (Howard Hinnant's days_from_civil
// inverted): plain arithmetic, no time zone database.
void civilDate(int64_t days, int64_t* year, unsigned* month, unsigned* day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
  *day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
  *month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  *year = static_cast<int64_t>(yearOfEra) + era * 400 + (*month <= 2);
}

// The log's prefix, "2026-12-14 08:00:00.123 brookmesh[4242] ", in the
// local time of install() (a change of daylight saving since is not seen).
void appendPrefix(LineBuffer& line) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const int64_t seconds = static_cast<int64_t>(now.tv_sec) + utcOffsetSeconds;
  const int64_t days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
  const int64_t secondOfDay = seconds - days * 86400;
  int64_t year = 0;
  unsigned month = 0, day = 0;
  civilDate(days, &year, &month, &day);
  line.decimal(static_cast<uint64_t>(year), 4);
  line.character('-');
  line.decimal(month, 2);
  line.character('-');
  line.decimal(day, 2);
  line.character(' ');
  line.decimal(static_cast<uint64_t>(secondOfDay / 3600), 2);
  line.character(':');
  line.decimal(static_cast<uint64_t>(secondOfDay / 60 % 60), 2);
  line.character(':');
  line.decimal(static_cast<uint64_t>(secondOfDay % 60), 2);
  line.character('.');
  line.decimal(static_cast<uint64_t>(now.tv_nsec / 1000000), 3);
  line.character(' ');
  line.printable(program_invocation_short_name);
  line.character('[');
  line.decimal(static_cast<uint64_t>(::getpid()));
  line.text("] ");
}

size_t indexOf(int signal) {
  for (size_t i = 0; i < kSignalCount; ++i) {
    if (kFatalSignals[i].number == signal) return i;
  }
  return kSignalCount;
}

bool isFault(const siginfo_t& info) { return info.si_code > 0; }

// What descriptor 2 took and nobody has read yet, as it stands.
void copyUnread(int fd) {
  const int source = unreadFd.load();
  if (source < 0) return;
  char chunk[4096];
  for (int reads = 0; reads < 64; ++reads) {
    const ssize_t n = ::read(source, chunk, sizeof chunk);
    if (n <= 0) break;
    writeAll(fd, chunk, static_cast<size_t>(n));
  }
}

void writeReport(const FatalSignal& signal, const siginfo_t& info) {
  const int fd = outputFd.load();
  copyUnread(fd);
  LineBuffer line;
  appendPrefix(line);
  line.text("fatal signal ");
  line.text(signal.name);
  line.text(" (");
  line.text(signal.meaning);
  line.text(")");
  if (isFault(info) && signal.number != SIGABRT) {
    line.text(" at ");
    line.hex(reinterpret_cast<uintptr_t>(info.si_addr));
  }
  char threadName[17] = {};
  ::prctl(PR_GET_NAME, threadName, 0, 0, 0);
  line.text(" on thread \"");
  line.printable(threadName);
  line.text("\" (");
  line.decimal(static_cast<uint64_t>(threadId()));
  line.text("); backtrace:\n");
  line.writeTo(fd);

  void* frames[kMostFrames];
  const int count = ::backtrace(frames, kMostFrames);
  for (int i = 0; i < count; ++i) {
    LineBuffer number;
    number.text("    #");
    number.decimal(static_cast<uint64_t>(i));
    number.character(' ');
    number.writeTo(fd);
    ::backtrace_symbols_fd(&frames[i], 1, fd);
  }
}

// Another thread is writing its report and will end the process; this one
// waits for that end, and takes it itself if it does not come.
void waitForOtherReport() {
  const timespec step{0, 10 * 1000 * 1000};
  for (int i = 0; i < 500; ++i) ::nanosleep(&step, nullptr);
}

bool isHandler(const struct sigaction& action) {
  if (action.sa_flags & SA_SIGINFO) return action.sa_sigaction != nullptr;
  return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

// Hands the signal to the handler that was there before, or to the default
// action: a fault comes again once the handler returns, a sent signal is sent
// again and arrives once it returns (it is blocked until then).
void handOn(int signal, siginfo_t* info, void* context, const struct sigaction& previous) {
  if (isHandler(previous)) {
    ::sigaction(signal, &previous, nullptr);
    if (previous.sa_flags & SA_SIGINFO) {
      previous.sa_sigaction(signal, info, context);
    } else {
      previous.sa_handler(signal);
    }
  }
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  ::sigaction(signal, &standard, nullptr);
  if (!isFault(*info)) ::syscall(SYS_tgkill, ::getpid(), threadId(), signal);
}

void onFatalSignal(int signal, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  const size_t index = indexOf(signal);
  if (index == kSignalCount) return;
  pid_t nobody = 0;
  if (crashingThread.compare_exchange_strong(nobody, threadId())) {
    writeReport(kFatalSignals[index], *info);
  } else {
    waitForOtherReport();
  }
  handOn(signal, info, context, previousActions[index]);
  errno = savedErrno;
}

void giveAlternateStack() {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
  void* memory = ::mmap(nullptr, kAlternateStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  stack_t alternate{};
  alternate.ss_sp = memory;
  alternate.ss_size = kAlternateStackSize;
  if (::sigaltstack(&alternate, nullptr) != 0) ::munmap(memory, kAlternateStackSize);
}

void installOnce() {
  const time_t now = ::time(nullptr);
  struct tm local {};
  if (::localtime_r(&now, &local)) utcOffsetSeconds = local.tm_gmtoff;
  // The first backtrace loads the unwinder; it must not happen in a handler.
  void* frame[1];
  ::backtrace(frame, 1);
  giveAlternateStack();

  struct sigaction action {};
  action.sa_sigaction = onFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  // A second fatal signal during the report ends the process at once.
  sigemptyset(&action.sa_mask);
  for (const FatalSignal& fatal : kFatalSignals) sigaddset(&action.sa_mask, fatal.number);
  for (size_t i = 0; i < kSignalCount; ++i) {
    ::sigaction(kFatalSignals[i].number, &action, &previousActions[i]);
  }
}

}  // namespace

void CrashReport::install() {
  static std::once_flag installed;
  std::call_once(installed, installOnce);
}

void CrashReport::setDescriptor(int fd) { outputFd.store(fd); }

void CrashReport::setUnreadSource(int fd) { unreadFd.store(fd); }

}  // namespace platform
