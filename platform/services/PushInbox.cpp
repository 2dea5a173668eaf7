#include "PushInbox.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "foundation/DeviceRoot.h"
#include "foundation/Files.h"
#include "foundation/Json.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/Timer.h"

namespace platform {

namespace {

// Names of the plain "*.json" files waiting in the folder, in name order.
// Links are not followed: the inbox delivers what was dropped into it.
std::vector<std::string> waitingFiles(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::string name = entry.path().filename().string();
    if (name.empty() || name[0] == '.' || !name.ends_with(".json")) continue;
    if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<Dictionary> readNotification(const std::string& path, const std::string& name) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec || size > PushInbox::kMaxFileBytes) {
    Log::format("Push inbox: %s is unreadable or too large; removed", name.c_str());
    return std::nullopt;
  }
  auto text = Files::readText(path);
  auto value = text ? Json::parse(*text) : std::nullopt;
  if (!value || !value->isDictionary()) {
    Log::format("Push inbox: %s does not hold a JSON object; removed", name.c_str());
    return std::nullopt;
  }
  return value->dictionary();
}

}  // namespace

std::string PushInbox::folderPath() { return DeviceRoot::path() + "/push"; }

PushInbox::~PushInbox() { stop(); }

void PushInbox::setHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = std::move(handler);
}

void PushInbox::start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (timer_) return;
  std::error_code ec;
  std::filesystem::create_directories(folderPath(), ec);
  if (ec) Log::format("Push inbox: cannot create %s: %s", folderPath().c_str(), ec.message().c_str());
  timer_ = std::make_shared<Timer>(kPollInterval, true, [this] { poll(); });
  RunLoop::main().addTimer(timer_);
}

void PushInbox::stop() {
  std::shared_ptr<Timer> timer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    timer = std::move(timer_);
  }
  if (timer) timer->invalidate();
}

bool PushInbox::isStarted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return timer_ != nullptr;
}

int PushInbox::poll() {
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handler = handler_;
  }
  if (!handler) return 0;
  int delivered = 0;
  std::string folder = folderPath();
  for (const auto& name : waitingFiles(folder)) {
    std::string path = folder + "/" + name;
    auto notification = readNotification(path, name);
    if (std::remove(path.c_str()) != 0) {
      // Delivering a file that stays would deliver it again at every poll.
      Log::format("Push inbox: cannot remove %s: %s; not delivered", name.c_str(), strerror(errno));
      continue;
    }
    if (!notification) continue;
    Log::format("Push inbox: delivering %s", name.c_str());
    handler(*notification);
    ++delivered;
  }
  return delivered;
}

}  // namespace platform
