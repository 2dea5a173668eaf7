// LogCapture: collects the log lines written while it lives (the text after
// the prefix), from any thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  // How many lines contain `text`.
  int count(const std::string& text) const;
  bool contains(const std::string& text) const { return count(text) > 0; }

 private:
  int token_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace testsupport
