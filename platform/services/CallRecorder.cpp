#include "CallRecorder.h"

#include <algorithm>

#include "foundation/Log.h"

namespace platform {

namespace {

// A value's description on one line: log lines are one per line.
std::string oneLine(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  bool atBreak = false;
  for (char c : text) {
    if (c == '\n') {
      atBreak = true;
    } else if (atBreak && c == ' ') {
      continue;
    } else {
      if (atBreak) out += ' ';
      atBreak = false;
      out += c;
    }
  }
  return out;
}

}  // namespace

CallRecorder::CallRecorder(std::string clientName) : clientName_(std::move(clientName)) {}

// A text is rendered as it stands, so its length is known however long it
// is; any other value is described only as far as kDescribedLimit.
std::string CallRecorder::renderingOf(const Value& argument) {
  if (argument.isText()) return oneLine(argument.text());
  return argument.description(kDescribedLimit, true);
}

Value CallRecorder::shortened(const std::string& rendering) {
  constexpr size_t kMarkerBytes = 48;  // " ... [N bytes in all]"
  size_t end = kArgumentLimit - kMarkerBytes;
  // The start ends on a character, not inside one.
  while (end > 0 && (static_cast<unsigned char>(rendering[end]) & 0xc0) == 0x80) --end;
  const std::string total = rendering.size() > kDescribedLimit ? "more than " + std::to_string(kDescribedLimit)
                                                                 : std::to_string(rendering.size());
  return Value(rendering.substr(0, end) + " ... [" + total + " bytes in all]");
}

void CallRecorder::record(const std::string& operation, Array arguments,
                          std::initializer_list<size_t> secretPositions) {
  std::string line = clientName_ + " " + operation;
  for (size_t i = 0; i < arguments.size(); ++i) {
    line += i == 0 ? ": " : ", ";
    std::string text = renderingOf(arguments[i]);
    if (text.size() > kArgumentLimit) {
      arguments[i] = shortened(text);
      text = arguments[i].text();
    }
    bool secret = std::find(secretPositions.begin(), secretPositions.end(), i) != secretPositions.end();
    line += secret ? "<hidden>" : text;
  }
  Log::write(line);
  std::lock_guard<std::mutex> lock(mutex_);
  if (calls_.size() == kHistoryLimit) calls_.pop_front();
  calls_.push_back(ServiceCall{operation, std::move(arguments)});
}

std::vector<ServiceCall> CallRecorder::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {calls_.begin(), calls_.end()};
}

std::vector<ServiceCall> CallRecorder::calls(const std::string& operation) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<ServiceCall> matching;
  std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(matching),
               [&](const ServiceCall& c) { return c.operation == operation; });
  return matching;
}

void CallRecorder::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

}  // namespace platform
