/*
 * Bridges the script layer's traffic score to FlowCountModel: the exported setter stores the value
 * there, and flowScore reads it back from the same place.
 */
#include "FlowScoreService.h"

#include "FlowCountModel.h"
#include "script/ModuleRegistry.h"

BROOKMESH_EXPORT_MODULE(FlowScoreService)

FlowScoreService::FlowScoreService() {
  exportMethod("setFlowScore:(float)score", &FlowScoreService::setFlowScore);
}

void FlowScoreService::setFlowScore(float score) { FlowCountModel::setFlowScore(score); }

float FlowScoreService::flowScore() { return FlowCountModel::flowScore(); }
