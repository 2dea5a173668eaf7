/*
 * Runs one synchronous load. isLoading_ refuses a nested call. list_ is reused, filled from the
 * subclass's getData(), handed to the block and then to the delegate.
 */
#include "DatabaseModel.h"

void DatabaseModel::loadData(const Conditions& conditions, const Conditions& exclude, const LoadBlock& block) {
  if (isLoading_) {
    if (delegate_) delegate_->dataBaseModelDidFailed(alreadyLoadingError());
    return;
  }
  isLoading_ = true;
  if (!list_) list_ = std::make_shared<FlowStatInfoList>();
  // The same list object is cleared rather than replaced, so anyone holding list() sees the new
  // records.
  list_->clear();
  if (delegate_) delegate_->dataBaseModelDidStarted(*this);

  if (auto records = getData(conditions, exclude)) {
    list_->insert(list_->end(), records->begin(), records->end());
  }
  if (block) block(list_);

  isLoading_ = false;
  if (delegate_) delegate_->dataBaseModelDidLoad(list_);
}

// The base reads nothing, so the list stays empty.
std::optional<FlowStatInfoList> DatabaseModel::getData(const Conditions&, const Conditions&) { return std::nullopt; }

platform::Error DatabaseModel::alreadyLoadingError() {
  platform::Error error;
  error.domain = "modelLoadFail";
  error.code = -1;
  error.description = "The operation couldn't be completed. (modelLoadFail error -1.)";
  error.userInfo["description"] = "already loading";
  return error;
}
