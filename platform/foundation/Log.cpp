#include "Log.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include "Date.h"
#include "LogWriter.h"
#include "Utf8.h"

namespace platform {

namespace {

// A flush waits this long at most for a reader that does not read, so the
// process can still end in time.
constexpr std::chrono::milliseconds kFlushLimit{1000};

std::mutex& logMutex() {
  static std::mutex& m = *new std::mutex();  // never destroyed: threads log until exit
  return m;
}

std::map<int, std::function<void(const std::string&)>>& observers() {
  static auto& o = *new std::map<int, std::function<void(const std::string&)>>();
  return o;
}

int nextToken = 1;
std::atomic<bool> quiet{false};

std::string prefix() {
  // The real clock's time, not the manual one: log lines stamp when they were written.
  Date now(std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
  return now.format("yyyy-MM-dd HH:mm:ss.SSS") + " " + program_invocation_short_name + "[" +
         std::to_string(getpid()) + "] ";
}

void appendHex(std::string& out, const char* lead, unsigned value, int digits) {
  static const char hex[] = "0123456789abcdef";
  out += lead;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += hex[(value >> shift) & 0xf];
}

// Appends the character at `at` as it is written and returns its length in
// `text`. Anything that would let logged text start a line of its own (a
// URL holding a newline could forge a whole log line) is written as an
// escape: C0 controls and DEL as \n, \r or \xNN; C1 controls and the line
// and paragraph separators, which Unicode-aware readers also break lines
// at, as \uNNNN; a byte that is not valid UTF-8 as \xNN.
size_t appendEscaped(std::string& out, const std::string& text, size_t at) {
  const Utf8::Sequence c = Utf8::sequenceAt(text, at);
  if (c.length == 0) {
    appendHex(out, "\\x", static_cast<unsigned char>(text[at]), 2);
    return 1;
  }
  if (c.code == '\n') {
    out += "\\n";
  } else if (c.code == '\r') {
    out += "\\r";
  } else if (c.code < 0x20 || c.code == 0x7f) {
    appendHex(out, "\\x", c.code, 2);
  } else if ((c.code >= 0x80 && c.code <= 0x9f) || c.code == 0x2028 || c.code == 0x2029) {
    appendHex(out, "\\u", c.code, 4);
  } else {
    out.append(text, at, c.length);
  }
  return c.length;
}

// Escapes text[from, to) while the result stays within `limit` bytes;
// returns where it stopped.
size_t appendEscapedWithin(std::string& out, const std::string& text, size_t from, size_t to, size_t limit) {
  size_t at = from;
  while (at < to) {
    const size_t before = out.size();
    const size_t length = appendEscaped(out, text, at);
    if (out.size() > limit) {
      out.resize(before);
      break;
    }
    at += length;
  }
  return at;
}

// The escaped text, at most `limit` bytes. A longer one keeps its start and
// its last kTailBytes bytes (where a message often says what went wrong with
// the long thing it names) around the number of bytes left out.
std::string escapedWithin(const std::string& text, size_t limit) {
  constexpr size_t kTailBytes = 256;    // escaped, at most four times as long
  constexpr size_t kMarkerBytes = 40;   // " [N bytes left out] "
  std::string out;
  out.reserve(std::min(text.size(), limit) + 16);
  if (appendEscapedWithin(out, text, 0, text.size(), limit) == text.size()) return out;

  size_t tailStart = text.size() > kTailBytes ? text.size() - kTailBytes : 0;
  // A tail starts on a character, not inside one.
  while (tailStart < text.size() && (static_cast<unsigned char>(text[tailStart]) & 0xc0) == 0x80) ++tailStart;
  std::string tail;
  appendEscapedWithin(tail, text, tailStart, text.size(), SIZE_MAX);
  out.clear();
  const size_t headEnd = appendEscapedWithin(out, text, 0, tailStart, limit - tail.size() - kMarkerBytes);
  out += " [" + std::to_string(tailStart - headEnd) + " bytes left out] ";
  out += tail;
  return out;
}

}  // namespace

std::string Log::escaped(const std::string& text) { return escapedWithin(text, SIZE_MAX); }

void Log::write(const std::string& text) {
  std::string line = escapedWithin(text, kLineLimit);
  if (!quiet) LogWriter::shared().enqueue(prefix(), line);
  std::lock_guard<std::mutex> lock(logMutex());
  for (auto& [token, observer] : observers()) observer(line);
}

void Log::writeMessage(const std::string& line) {
  if (!quiet) LogWriter::shared().enqueue("", line);
  std::lock_guard<std::mutex> lock(logMutex());
  for (auto& [token, observer] : observers()) observer(line);
}

bool Log::flush() { return LogWriter::shared().flush(kFlushLimit); }

bool Log::stopWriter() { return LogWriter::shared().stop(kFlushLimit); }

void Log::format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string text(n > 0 ? n : 0, '\0');
  if (n > 0) vsnprintf(text.data(), n + 1, fmt, args);
  va_end(args);
  write(text);
}

int Log::addObserver(std::function<void(const std::string&)> observer) {
  std::lock_guard<std::mutex> lock(logMutex());
  int token = nextToken++;
  observers()[token] = std::move(observer);
  return token;
}

void Log::removeObserver(int token) {
  std::lock_guard<std::mutex> lock(logMutex());
  observers().erase(token);
}

void Log::setQuiet(bool q) { quiet = q; }

}  // namespace platform
