// XQUpdateDelegate: how the script-bundle updater reports. Every method is
// optional: the defaults do nothing, so a delegate overrides only what it
// wants to hear.
#pragma once

#include "foundation/Error.h"

class XQUpdateDelegate {
 public:
  virtual ~XQUpdateDelegate() = default;

  // One call per result code (see XQUpdateUtils.h for the codes and the
  // threads they arrive on). The updater holds no lock while it calls, so
  // the delegate may call back into it (stopLoading() included) or wait for
  // another thread.
  virtual void updateCheckResult(int code) { (void)code; }

  // Never sent by the updater; kept for delegates written against them.
  virtual void rollbackComplete() {}
  virtual void rollbackFailed(const platform::Error& error) { (void)error; }
};
