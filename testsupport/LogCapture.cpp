/*
 * Registers an observer with platform::Log while the object lives and removes it in the
 * destructor; lines may arrive from any thread, so each access takes the mutex, and lines() hands
 * out a copy.
 */
#include "testsupport/LogCapture.h"

#include "foundation/Log.h"

namespace testsupport {

LogCapture::LogCapture() {
  token_ = platform::Log::addObserver([this](const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
  });
}

LogCapture::~LogCapture() { platform::Log::removeObserver(token_); }

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

int LogCapture::count(const std::string& text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const auto& line : lines_) {
    // A line counts once, however often `text` appears in it.
    if (line.find(text) != std::string::npos) n++;
  }
  return n;
}

}  // namespace testsupport
