// Starting the binaries the benchmarks measure, as a user's shell would.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testsupport/CleanSpawnSignals.h"

namespace bench {

// Starts `argv` with `env`, standard output on /dev/null and standard error
// on `errorFd` (/dev/null when -1); `closeFd`, when not -1, is closed in the
// child (the read end of the pipe that `errorFd` writes to). The child
// starts with no signal blocked, whatever this process blocks. -1 on
// failure.
inline pid_t spawnChild(std::vector<std::string> argv, std::vector<std::string> env, int errorFd,
                        int closeFd = -1) {
  std::vector<char*> args;
  std::vector<char*> envp;
  for (auto& a : argv) args.push_back(a.data());
  for (auto& e : env) envp.push_back(e.data());
  args.push_back(nullptr);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (errorFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, errorFd, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (closeFd >= 0) posix_spawn_file_actions_addclose(&actions, closeFd);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const testsupport::CleanSpawnSignals signals;
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, signals.get(), args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace bench
