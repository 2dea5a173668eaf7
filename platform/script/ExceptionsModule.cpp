#include "ExceptionsManager.h"

#include "Bridge.h"
#include "foundation/Log.h"

namespace platform {

namespace {

std::atomic<int> processReloadAttempts{0};

}  // namespace

ExceptionsManager::ExceptionsManager() { exportMethods(); }

ExceptionsManager::ExceptionsManager(const std::shared_ptr<ExceptionsManagerDelegate>& delegate)
    : delegate_(delegate) {
  exportMethods();
}

void ExceptionsManager::exportMethods() {
  exportMethod("reportSoftException:(NSString *)message stack:(NSArray *)stack exceptionId:(NSNumber *)exceptionId",
               &ExceptionsManager::reportSoftException);
  exportMethod("reportFatalException:(NSString *)message stack:(NSArray *)stack exceptionId:(NSNumber *)exceptionId",
               &ExceptionsManager::reportFatalException);
  exportMethod("updateExceptionMessage:(NSString *)message stack:(NSArray *)stack exceptionId:(NSNumber *)exceptionId",
               &ExceptionsManager::updateExceptionMessage);
}

std::shared_ptr<ExceptionsManagerDelegate> ExceptionsManager::delegate() const { return delegate_.lock(); }

void ExceptionsManager::reportSoftException(const std::string& message, const Array& stack, int exceptionId) {
  if (auto handler = delegate()) {
    handler->handleSoftJSExceptionWithMessage(message, stack, exceptionId);
  } else {
    Log::format("Soft script exception: %s", message.c_str());
  }
}

void ExceptionsManager::reportFatalException(const std::string& message, const Array& stack, int exceptionId) {
  if (auto handler = delegate()) {
    handler->handleFatalJSExceptionWithMessage(message, stack, exceptionId);
  } else {
    Log::format("Fatal script exception: %s", message.c_str());
  }
  std::shared_ptr<Bridge> current = bridge();
  if (current && claimReload()) {
    current->reload();
  } else {
    Log::format("Script error display: %s", message.c_str());
  }
}

void ExceptionsManager::updateExceptionMessage(const std::string& message, const Array& stack, int exceptionId) {
  if (auto handler = delegate()) handler->updateJSExceptionWithMessage(message, stack, exceptionId);
}

bool ExceptionsManager::claimReload() const {
  int limit = maxReloadAttempts_;
  int count = processReloadAttempts.load();
  while (count < limit) {
    if (processReloadAttempts.compare_exchange_weak(count, count + 1)) return true;
  }
  return false;
}

int ExceptionsManager::reloadAttempts() { return processReloadAttempts; }

void ExceptionsManager::resetReloadAttemptsForTesting() { processReloadAttempts = 0; }

}  // namespace platform
