// UpdateRecorder: the updater delegate of the benchmarks; keeps the last code.
#pragma once

#include <atomic>

#include "updater/XQUpdateDelegate.h"

class UpdateRecorder : public XQUpdateDelegate {
 public:
  void updateCheckResult(int code) override { last_ = code; }
  int last() const { return last_; }
  void clear() { last_ = -1; }

 private:
  std::atomic<int> last_{-1};
};
