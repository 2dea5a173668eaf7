// CleanSpawnSignals: spawn attributes that start a child with no signal
// blocked and the signals our binaries take at their default action. A test
// or benchmark blocks the ending signals from its start, as the binaries do,
// and a child would otherwise inherit that mask: SIGTERM would not end it.
#pragma once

#include <spawn.h>

namespace testsupport {

class CleanSpawnSignals {
 public:
  CleanSpawnSignals();
  ~CleanSpawnSignals();
  CleanSpawnSignals(const CleanSpawnSignals&) = delete;
  CleanSpawnSignals& operator=(const CleanSpawnSignals&) = delete;

  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

}  // namespace testsupport
