// FlowCountModel: the traffic score, a float in the app-group suite that the
// app writes and the widget reads.
#pragma once

class FlowCountModel {
 public:
  static constexpr const char* kSuiteName = "group.brookmeshDefaults";

  static void setFlowScore(float score);
  // The stored score, or 100 when none is stored.
  static float flowScore();
};
