/*
 * Runs the block inside a catch-all, so an escaping exception is logged with the queue label and
 * reported as false instead of propagating.
 */
#include "GuardedBlock.h"

#include <exception>

#include "Log.h"

namespace platform {

bool runGuarded(const std::string& label, const std::function<void()>& block) {
  try {
    block();
    return true;
  } catch (const std::exception& error) {
    Log::format("Block on queue %s ended by an exception (%s); dropped", label.c_str(), error.what());
  } catch (...) {
    Log::format("Block on queue %s ended by an exception; dropped", label.c_str());
  }
  return false;
}

}  // namespace platform
