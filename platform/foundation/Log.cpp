#include "Log.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include "Date.h"

namespace platform {

namespace {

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

// Control characters would let logged text start a line of its own (a URL
// holding a newline could forge a whole log line), so each is written as an
// escape: \n, \r, or \xNN.
std::string escapedControls(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      static const char hex[] = "0123456789abcdef";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::string Log::escaped(const std::string& text) { return escapedControls(text); }

void Log::write(const std::string& text) {
  std::string line = escapedControls(text);
  std::string full = prefix() + line + "\n";
  std::lock_guard<std::mutex> lock(logMutex());
  if (!quiet) {
    fwrite(full.data(), 1, full.size(), stderr);
    fflush(stderr);
  }
  for (auto& [token, observer] : observers()) observer(line);
}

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
