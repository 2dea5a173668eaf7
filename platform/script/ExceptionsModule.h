// ExceptionsModule: the runtime's exceptions module (module name
// "ExceptionsModule"). Uncaught errors in bundle code reach it as fatal
// reports, console.error as soft ones; the script layer may also report
// through its exported methods. Each report goes to the weakly held
// delegate. After a fatal report the module reloads the bridge while the
// process's reload count is below maxReloadAttempts, adding one to the count;
// past that it only shows its error display (a log line). The count belongs
// to the process: a fresh module made for a reload does not reset it.
//
// Every bridge makes one with no delegate and no reloads; a module provider
// may hand in one of its own in its place.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "BridgeModule.h"
#include "ExceptionsModuleDelegate.h"

namespace platform {

class ExceptionsModule : public BridgeModule {
 public:
  ExceptionsModule();
  explicit ExceptionsModule(const std::shared_ptr<ExceptionsModuleDelegate>& delegate);

  std::string moduleName() const override { return "ExceptionsModule"; }

  std::shared_ptr<ExceptionsModuleDelegate> delegate() const;
  int maxReloadAttempts() const { return maxReloadAttempts_; }
  void setMaxReloadAttempts(int maxReloadAttempts) { maxReloadAttempts_ = maxReloadAttempts; }

  // Exported.
  void reportSoftException(const std::string& message, const Array& stack, int exceptionId);
  void reportFatalException(const std::string& message, const Array& stack, int exceptionId);
  void updateExceptionMessage(const std::string& message, const Array& stack, int exceptionId);

  // Reloads made after fatal reports in this process.
  static int reloadAttempts();
  // For tests, which run many bridges in one process.
  static void resetReloadAttemptsForTesting();

 private:
  void exportMethods();
  // Takes one reload from the process's allowance; false when none is left.
  bool claimReload() const;

  std::weak_ptr<ExceptionsModuleDelegate> delegate_;
  std::atomic<int> maxReloadAttempts_{0};
};

}  // namespace platform
