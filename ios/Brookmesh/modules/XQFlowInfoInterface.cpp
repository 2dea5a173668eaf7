/*
 * Answers the script layer's traffic-history queries by building SQL conditions from the time
 * bounds and loading through the module's FlowInfoDBModel, then shapes the rows into the
 * dictionary the script layer expects. getFlowCount guarantees one answer even when the model
 * never calls back. openURL builds the QQ group link from settings and opens it on the main run
 * loop.
 */
#include "XQFlowInfoInterface.h"

#include "SqlCondition.h"
#include "UserInfoInterface.h"
#include "foundation/Date.h"
#include "foundation/RunLoop.h"
#include "foundation/Settings.h"
#include "script/ModuleRegistry.h"
#include "uikit/UIApplication.h"

BROOKMESH_EXPORT_MODULE(XQFlowInfoInterface)

using platform::Dictionary;
using platform::Value;

XQFlowInfoInterface::XQFlowInfoInterface() : model_(std::make_shared<FlowInfoDBModel>()) {
  exportMethod(
      "getFlowInfo:(double)beginInternal endInternal:(double)endInternal callback:(Callback)callback",
      &XQFlowInfoInterface::getFlowInfo);
  exportMethod(
      "getFlowCount:(double)beginInternal endInternal:(double)endInternal callback:(Callback)callback",
      &XQFlowInfoInterface::getFlowCount);
  exportMethod("openURL:(NSString *)url", &XQFlowInfoInterface::openURL);
}

void XQFlowInfoInterface::getFlowInfo(double beginInternal, double endInternal, platform::Callback callback) {
  Conditions conditions;
  // A bound of exactly 0 means unbounded. With begin 0 and end 500 only the "timestamp <"
  // condition is added, so every row before that end is loaded.
  if (beginInternal != 0) {
    double since1970 = platform::Date(beginInternal).timeIntervalSince1970();
    conditions.push_back(SqlCondition::format("timestamp > %f", since1970));
  }
  if (endInternal != 0) {
    double since1970 = platform::Date(endInternal).timeIntervalSince1970();
    conditions.push_back(SqlCondition::format("timestamp < %f", since1970));
  }
  // The loader does not apply an exclude list; it is passed for its callers'
  // sake only.
  Conditions exclude{SqlCondition::format("timestamp < %f", beginInternal)};
  // The lambda captures `callback` by reference; the header's rule that loads finish before
  // returning is what this relies on.
  model_->loadData(conditions, exclude, [&callback](const std::shared_ptr<FlowStatInfoList>& rows) {
    // A null row list is answered as an empty one, so the script layer always receives an "info"
    // dictionary with a "totalList".
    callback({Dictionary{{"info", getPostDict(rows ? *rows : FlowStatInfoList())}}});
  });
}

void XQFlowInfoInterface::getFlowCount(double beginInternal, double endInternal, platform::Callback callback) {
  // Shared by the model's block and the fallback below, so both answers have the same shape.
  auto answer = [&callback](double total, double firstTime) {
    callback({Dictionary{{"count", total}, {"timestamp", firstTime}}});
  };
  model_->loadFlowCount(beginInternal, endInternal, answer);
  // Without a usable database the query returns without calling its block;
  // the script layer still gets its one answer, that of an empty window.
  if (!callback.wasCalled()) answer(0, 0);
}

void XQFlowInfoInterface::openURL(std::optional<std::string>) {
  platform::RunLoop::main().perform([] {
    auto& application = platform::UIApplication::sharedApplication();
    // The link is rebuilt from settings inside the block, so it reflects the settings at the time
    // the block runs.
    const std::string url = qqGroupURL();
    if (application.canOpenURL(url)) application.openURL(url);
  });
}

Dictionary XQFlowInfoInterface::getPostDict(const FlowStatInfoList& rows) {
  platform::Array totalList;
  // Rows keep the model's order; each becomes its toDict form.
  for (const auto& row : rows) totalList.push_back(row->toDict());
  return Dictionary{{"userId", UserInfoInterface::getUserId()},
                    {"platform", "ios"},
                    {"deviceId", "1234"},
                    {"totalList", std::move(totalList)}};
}

std::string XQFlowInfoInterface::qqGroupURL() {
  // The group number and key settings are concatenated without escaping; an empty setting leaves
  // its parameter empty.
  return "mqqapi://card/show_pslcard?src_type=internal&version=1&uin=" +
         platform::Settings::string("qqGroupNumber") + "&key=" + platform::Settings::string("qqGroupKey") +
         "&card_type=group&source=external";
}
