// ShareData: the share client's default share data, per platform, that its
// post operation combines with what a post carries; and the URL resource
// (an image given by its address).
#pragma once

#include <optional>
#include <string>

namespace platform {

struct ShareUrlResource {
  static constexpr int kTypeImage = 1;
  int resourceType = 0;
  std::string url;
};

struct ShareData {
  static constexpr int kWXMessageTypeWeb = 4;

  struct WechatData {
    int wxMessageType = 0;
    std::string title;
    std::string url;
  };
  struct QQData {
    std::string title;
    std::string url;
  };
  struct SinaData {
    std::string shareText;
  };

  WechatData wechatSessionData;   // "wxsession"
  WechatData wechatTimelineData;  // "wxtimeline"
  QQData qqData;                  // "qq"
  SinaData sinaData;              // "sina"
  std::optional<ShareUrlResource> urlResource;
};

}  // namespace platform
