/*
 * Keeps the score under "nXQScore" in the shared suite and synchronizes on each write; reading an
 * unset key gives 100.
 */
#include "FlowCountModel.h"

#include "foundation/Preferences.h"

void FlowCountModel::setFlowScore(float score) {
  auto suite = platform::Preferences::suite(kSuiteName);
  suite->set("nXQScore", score);
  suite->synchronize();
}

float FlowCountModel::flowScore() {
  platform::Value stored = platform::Preferences::suite(kSuiteName)->object("nXQScore");
  return stored.isNull() ? 100.0f : stored.floatValue();
}
