// XQFlowInfoInterface: the script layer's reading of the traffic history that
// the sampler stores. getFlowInfo answers the rows of a time window,
// getFlowCount the cellular byte sum of a window and its earliest sample
// time; openURL opens the app's QQ group in the QQ app. Bounds are seconds
// since 1970, the unit of the FlowInfo table.
//
// Every load goes through the module's own model, never through the
// DatabaseModel state it inherits; so no load of that model is ever running
// when the next one starts, and each callback is called once, before the
// method returns.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "DatabaseModel.h"
#include "FlowInfoDBModel.h"
#include "foundation/Value.h"
#include "script/BridgeModule.h"

class XQFlowInfoInterface : public DatabaseModel, public platform::BridgeModule {
 public:
  XQFlowInfoInterface();

  // Exported: calls back with [{"info": getPostDict(rows)}], the rows strictly
  // inside the window, oldest first. A bound of 0 is not applied; any other
  // bound is, also a negative one.
  void getFlowInfo(double beginInternal, double endInternal, platform::Callback callback);
  // Exported: calls back with [{"count": cellular bytes, "timestamp": the
  // earliest row's time, 0 when none}]. A bound of 0 or below is not applied.
  void getFlowCount(double beginInternal, double endInternal, platform::Callback callback);
  // Exported: opens the QQ group link on the main thread when the device can
  // open it; the argument is not read.
  void openURL(std::optional<std::string> url);

  // {"userId": the stored user id or "", "platform": "ios", "deviceId":
  // "1234", "totalList": each row's dictionary form, in order}. A row's
  // "timestamp" is a date, which reaches the script layer as seconds.
  static platform::Dictionary getPostDict(const FlowStatInfoList& rows);

  // The link of the app's QQ group, from the "qqGroupNumber" and "qqGroupKey"
  // settings.
  static std::string qqGroupURL();

  std::shared_ptr<FlowInfoDBModel> model() const { return model_; }
  void setModel(std::shared_ptr<FlowInfoDBModel> model) { model_ = std::move(model); }

 private:
  std::shared_ptr<FlowInfoDBModel> model_;
};
