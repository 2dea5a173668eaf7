// DatabaseModel: the generic loader over the traffic database. A load runs
// synchronously on the caller's thread and keeps its records in `list`, the
// same array object from load to load; the subclass does the reading in
// getData().
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FlowStatInfo.h"
#include "foundation/Error.h"

class DatabaseModel;

class DatabaseModelDelegate {
 public:
  virtual ~DatabaseModelDelegate() = default;
  virtual void dataBaseModelDidStarted(DatabaseModel&) {}
  virtual void dataBaseModelDidLoad(const std::shared_ptr<FlowStatInfoList>&) {}
  virtual void dataBaseModelDidFailed(const platform::Error&) {}
};

class DatabaseModel {
 public:
  using Conditions = std::vector<std::string>;
  using LoadBlock = std::function<void(const std::shared_ptr<FlowStatInfoList>& list)>;

  DatabaseModel() = default;
  explicit DatabaseModel(DatabaseModelDelegate* delegate) : delegate_(delegate) {}
  virtual ~DatabaseModel() = default;

  // Loads the records for `conditions` and calls `block` with `list` before
  // returning. A load asked for while this model is loading is refused: the
  // delegate is told, the block is not called.
  void loadData(const Conditions& conditions, const Conditions& exclude, const LoadBlock& block);
  // The subclass's reading; the base class reads nothing (nullopt).
  virtual std::optional<FlowStatInfoList> getData(const Conditions& conditions, const Conditions& exclude);

  const std::shared_ptr<FlowStatInfoList>& list() const { return list_; }
  void setList(std::shared_ptr<FlowStatInfoList> list) { list_ = std::move(list); }
  const std::shared_ptr<FlowStatInfoList>& results() const { return list_; }
  bool isLoading() const { return isLoading_; }
  DatabaseModelDelegate* delegate() const { return delegate_; }
  void setDelegate(DatabaseModelDelegate* delegate) { delegate_ = delegate; }

  // The refusal error: domain "modelLoadFail", code -1.
  static platform::Error alreadyLoadingError();

 private:
  std::shared_ptr<FlowStatInfoList> list_;
  DatabaseModelDelegate* delegate_ = nullptr;
  bool isLoading_ = false;
};
