// FlowScoreService: lets the script layer store the traffic score that the
// widget shows. The score lives in FlowCountModel's app-group suite.
#pragma once

#include "script/BridgeModule.h"

class FlowScoreService : public platform::BridgeModule {
 public:
  FlowScoreService();

  // Exported: stores `score` as it is.
  void setFlowScore(float score);

  // The stored score, 100 when none is stored.
  static float flowScore();
};
