// GuardedBlock: runs a block that is handed to another thread. An exception
// that escapes it would end the process on a thread that has no one to catch
// it; it is logged with the label of what runs the block, and the block counts
// as dropped.
#pragma once

#include <functional>
#include <string>

namespace platform {

// Returns whether the block ran to its end.
bool runGuarded(const std::string& label, const std::function<void()>& block);

}  // namespace platform
