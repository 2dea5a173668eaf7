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

}  // namespace

void Log::write(const std::string& line) {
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
