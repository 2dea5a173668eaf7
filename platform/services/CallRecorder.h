// CallRecorder: what an outside-service client was asked to do. The services
// cannot be reached here, so each client records its calls (for tests to
// inspect) and logs them. Safe from any thread.
#pragma once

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
  explicit CallRecorder(std::string clientName);

  // Records the call and logs "<client> <operation>: <arguments>". Arguments
  // at `secretPositions` are logged as "<hidden>": secrets never reach a log.
  void record(const std::string& operation, Array arguments, std::initializer_list<size_t> secretPositions = {});

  std::vector<ServiceCall> calls() const;
  // The calls of one operation, in order.
  std::vector<ServiceCall> calls(const std::string& operation) const;
  void clear();

 private:
  const std::string clientName_;
  mutable std::mutex mutex_;
  std::vector<ServiceCall> calls_;
};

}  // namespace platform
