// ShareClient: the client of the social-share service with its WeChat, QQ and
// Weibo adapters. The service cannot be reached here: configuration and posts
// are recorded and logged (secrets hidden), platforms count as installed when
// the URL opener can open their app's scheme, and a post to an installed
// platform succeeds. Safe from any thread; completions run on the main run
// loop.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CallRecorder.h"
#include "ShareData.h"
#include "device/Location.h"

namespace platform {

class ShareClient {
 public:
  static constexpr int kResponseCodeSuccess = 200;
  static constexpr int kResponseCodeFailed = 500;
  static constexpr int kResponseCodeNotInstalled = 510;

  struct Response {
    int responseCode = 0;
    std::string message;
  };
  using PostCompletion = std::function<void(const Response&)>;

  static ShareClient& shared();

  void setLogEnabled(bool value);
  void setAppKey(const std::string& appKey);
  void setWXAppId(const std::string& appId, const std::string& appSecret, const std::string& url);
  void setQQWithAppId(const std::string& appId, const std::string& appKey, const std::string& url);
  void openNewSinaSSOWithRedirectURL(const std::string& redirectURL);
  void openNewSinaSSOWithAppKey(const std::string& appKey, const std::string& secret, const std::string& redirectURL);

  // Hides the platforms ("sina", "qq", "qzone", "wxsession", "wxtimeline")
  // whose app is not installed.
  void hideNotInstallPlatforms(const std::vector<std::string>& platforms);
  std::vector<std::string> hiddenPlatforms() const;
  // The app scheme ("weixin://") that a platform needs, or "".
  static std::string schemeOfPlatform(const std::string& platform);

  ShareData defaultData() const;
  void setDefaultData(const ShareData& data);

  // Posts `content` (with the platform's default share data) to each
  // platform; the completion gets one response: success when every
  // platform's app is installed. `image` and `presentingController` are the
  // caller's objects, only looked at for presence.
  void postSNS(const std::vector<std::string>& platformTypes, const std::string& content,
               const std::shared_ptr<const void>& image, const std::optional<LocationCoordinate2D>& location,
               const std::optional<ShareUrlResource>& urlResource, const void* presentingController,
               PostCompletion completion);
  // The client's own platform sheet; recorded only.
  void presentSnsIconSheetView(const void* controller, const std::optional<std::string>& appKey,
                               const std::string& shareText, const std::shared_ptr<const void>& shareImage,
                               const std::vector<std::string>& platformNames, const void* delegate);

  // True only for URLs addressed to the adapters: the WeChat application
  // identifier, "tencent<QQ id>", "QQ<QQ id in 8 hexadecimal digits>" and
  // "wb<Weibo key>" as schemes, in any case.
  bool handleOpenURL(const std::string& url, const void* wxApiDelegate = nullptr);
  void applicationDidBecomeActive();

  std::vector<ServiceCall> calls() const { return recorder_.calls(); }
  std::vector<ServiceCall> calls(const std::string& operation) const { return recorder_.calls(operation); }
  void resetForTesting();

 private:
  ShareClient() = default;
  std::vector<std::string> adapterSchemes() const;
  Value postedContent(const std::string& platform, const std::string& content, const ShareData& data) const;

  CallRecorder recorder_{"ShareClient"};
  mutable std::mutex mutex_;
  std::string wechatAppId_;
  std::string qqAppId_;
  std::string weiboAppKey_;
  std::vector<std::string> hiddenPlatforms_;
  ShareData defaultData_;
};

}  // namespace platform
