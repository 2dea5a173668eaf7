/*
 * Sets up posix_spawn attributes giving a child an empty signal mask and the listed eight signals
 * at their default action. The attributes live inside the object, so get() is valid only while it
 * exists.
 */
#include "CleanSpawnSignals.h"

#include <signal.h>

#include <initializer_list>

namespace testsupport {

CleanSpawnSignals::CleanSpawnSignals() {
  posix_spawnattr_init(&attributes_);
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGUSR1, SIGUSR2, SIGTSTP, SIGCONT}) {
    sigaddset(&defaults, signal);
  }
  posix_spawnattr_setsigmask(&attributes_, &none);
  posix_spawnattr_setsigdefault(&attributes_, &defaults);
  // Without these flags posix_spawn ignores the mask and default sets above.
  posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

CleanSpawnSignals::~CleanSpawnSignals() { posix_spawnattr_destroy(&attributes_); }

}  // namespace testsupport
