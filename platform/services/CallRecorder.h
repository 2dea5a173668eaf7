// CallRecorder: what an outside-service client was asked to do. The services
// cannot be reached here, so each client logs its calls and keeps its last
// kHistoryLimit of them for tests to inspect. An app that runs for months
// makes calls without end, so nothing of an older call is kept, and an
// argument whose rendering is longer than kArgumentLimit bytes is kept (and
// logged) in short. Safe from any thread.
#pragma once

#include <cstddef>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Value.h"

namespace platform {

struct ServiceCall {
  std::string operation;
  Array arguments;
};

class CallRecorder {
 public:
  static constexpr size_t kHistoryLimit = 64;
  static constexpr size_t kArgumentLimit = 4096;

  explicit CallRecorder(std::string clientName);

  // Records the call and logs "<client> <operation>: <arguments>". Arguments
  // at `secretPositions` are logged as "<hidden>": secrets never reach a log.
  void record(const std::string& operation, Array arguments, std::initializer_list<size_t> secretPositions = {});

  // The calls kept, oldest first.
  std::vector<ServiceCall> calls() const;
  // The kept calls of one operation, in order.
  std::vector<ServiceCall> calls(const std::string& operation) const;
  void clear();

  // How a long argument is kept: a text of the start of its rendering, then
  // " ... [N bytes in all]" (" ... [more than kDescribedLimit bytes in all]"
  // for a graph described no further); at most about kArgumentLimit bytes.
  static Value shortened(const std::string& rendering);

 private:
  // How far a graph argument is described: enough to say how long most
  // renderings are, at a bounded cost for any graph.
  static constexpr size_t kDescribedLimit = 16 * kArgumentLimit;

  // The argument on one line, at most kDescribedLimit + 1 bytes of it for
  // anything but a text.
  static std::string renderingOf(const Value& argument);

  const std::string clientName_;
  mutable std::mutex mutex_;
  std::deque<ServiceCall> calls_;
};

}  // namespace platform
