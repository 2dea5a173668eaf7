/*
 * The exported report methods hand each report to the delegate while it is alive, and otherwise
 * log it. A fatal report then tries to take one reload from a count shared by every module in the
 * process. It reloads the bridge with that reload, or writes only the error display line. The
 * count only grows, except through the test reset.
 */
#include "ExceptionsModule.h"

#include "Bridge.h"
#include "foundation/Log.h"

namespace platform {

namespace {

// Process-wide rather than per module, so a module made for a reload still sees the reloads
// already spent.
std::atomic<int> processReloadAttempts{0};

}  // namespace

ExceptionsModule::ExceptionsModule() { exportMethods(); }

ExceptionsModule::ExceptionsModule(const std::shared_ptr<ExceptionsModuleDelegate>& delegate)
    : delegate_(delegate) {
  exportMethods();
}

void ExceptionsModule::exportMethods() {
  // Each signature has three colons, matching the three parameters of the method bound to it.
  exportMethod("reportSoftException:(NSString *)message stack:(NSArray *)stack exceptionId:(NSNumber *)exceptionId",
               &ExceptionsModule::reportSoftException);
  exportMethod("reportFatalException:(NSString *)message stack:(NSArray *)stack exceptionId:(NSNumber *)exceptionId",
               &ExceptionsModule::reportFatalException);
  exportMethod("updateExceptionMessage:(NSString *)message stack:(NSArray *)stack exceptionId:(NSNumber *)exceptionId",
               &ExceptionsModule::updateExceptionMessage);
}

std::shared_ptr<ExceptionsModuleDelegate> ExceptionsModule::delegate() const { return delegate_.lock(); }

void ExceptionsModule::reportSoftException(const std::string& message, const Array& stack, int exceptionId) {
  if (auto handler = delegate()) {
    handler->handleSoftJSExceptionWithMessage(message, stack, exceptionId);
  } else {
    Log::format("Soft script exception: %s", message.c_str());
  }
}

void ExceptionsModule::reportFatalException(const std::string& message, const Array& stack, int exceptionId) {
  if (auto handler = delegate()) {
    handler->handleFatalJSExceptionWithMessage(message, stack, exceptionId);
  } else {
    Log::format("Fatal script exception: %s", message.c_str());
  }
  // Reached after the delegate or the log line, so the report is always passed on before any
  // reload. With no bridge, or no reload left, only the display line follows.
  std::shared_ptr<Bridge> current = bridge();
  if (current && claimReload()) {
    current->reload();
  } else {
    Log::format("Script error display: %s", message.c_str());
  }
}

void ExceptionsModule::updateExceptionMessage(const std::string& message, const Array& stack, int exceptionId) {
  if (auto handler = delegate()) handler->updateJSExceptionWithMessage(message, stack, exceptionId);
}

bool ExceptionsModule::claimReload() const {
  // With the default limit of 0 the loop never runs, so no reload is taken. Example: with limit 2
  // and count 1, one exchange sets the count to 2 and returns true; the next call reads 2 and
  // returns false.
  int limit = maxReloadAttempts_;
  int count = processReloadAttempts.load();
  while (count < limit) {
    // On a failure, spurious or not, count gets the current value and the bound is checked again,
    // so concurrent fatal reports never push the count past the limit.
    if (processReloadAttempts.compare_exchange_weak(count, count + 1)) return true;
  }
  return false;
}

int ExceptionsModule::reloadAttempts() { return processReloadAttempts; }

void ExceptionsModule::resetReloadAttemptsForTesting() { processReloadAttempts = 0; }

}  // namespace platform
