/*
 * Keeps the adapter identifiers, the hidden platforms and the default share data under one mutex,
 * and records every call through the recorder. A platform name maps to an app scheme, and the URL
 * opener's answer for that scheme stands for whether the app is installed; hiding and posting both
 * rely on that check. A post builds one description per platform from a copy of the default data
 * and answers once, on the main run loop. Incoming URLs are matched against schemes built from the
 * stored identifiers, all lower-cased.
 */
#include "ShareClient.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "device/URLOpener.h"
#include "foundation/RunLoop.h"

namespace platform {

namespace {

Value texts(const std::vector<std::string>& list) { return Value(Array(list.begin(), list.end())); }

// An absent resource is recorded as the empty value, so the argument still takes its place.
Value resourceValue(const std::optional<ShareUrlResource>& resource) {
  if (!resource) return Value();
  return Value(Dictionary{{"resourceType", resource->resourceType}, {"url", resource->url}});
}

// QQ's second scheme names the numeric application identifier in eight
// upper-case hexadecimal digits.
std::string qqHexScheme(const std::string& appId) {
  // Only 1 to 10 decimal digits pass. That is at most 9999999999, which std::stoull reads without
  // overflow or throwing. Anything else gives "", which callers take as no scheme.
  if (appId.empty() || appId.size() > 10 ||
      !std::all_of(appId.begin(), appId.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return "";
  }
  // Sixteen bytes hold "QQ", up to nine hex digits for a ten-digit id and the terminator. For
  // "100": 100 is 0x64, padded to "QQ00000064".
  char hex[16];
  std::snprintf(hex, sizeof hex, "QQ%08llX", std::stoull(appId));
  return hex;
}

std::string lower(std::string text) {
  // The cast to unsigned char keeps std::tolower's argument in its defined range for bytes above
  // 127.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

ShareClient& ShareClient::shared() {
  // A function-local static is built on the first call with thread-safe initialisation; the
  // private constructor allows no other instance.
  static ShareClient client;
  return client;
}

void ShareClient::setLogEnabled(bool value) { recorder_.record("setLogEnabled", {value}); }

void ShareClient::setAppKey(const std::string& appKey) { recorder_.record("setAppKey", {appKey}); }

void ShareClient::setWXAppId(const std::string& appId, const std::string& appSecret, const std::string& url) {
  // Only the app id is kept, for the WeChat scheme. The secret is argument 1, the position given
  // in {1}, and is recorded only.
  recorder_.record("setWXAppId", {appId, appSecret, url}, {1});
  std::lock_guard<std::mutex> lock(mutex_);
  wechatAppId_ = appId;
}

void ShareClient::setQQWithAppId(const std::string& appId, const std::string& appKey, const std::string& url) {
  recorder_.record("setQQWithAppId", {appId, appKey, url}, {1});
  std::lock_guard<std::mutex> lock(mutex_);
  qqAppId_ = appId;
}

void ShareClient::openNewSinaSSOWithRedirectURL(const std::string& redirectURL) {
  recorder_.record("openNewSinaSSOWithRedirectURL", {redirectURL});
}

void ShareClient::openNewSinaSSOWithAppKey(const std::string& appKey, const std::string& secret,
                                           const std::string& redirectURL) {
  recorder_.record("openNewSinaSSOWithAppKey", {appKey, secret, redirectURL}, {1});
  std::lock_guard<std::mutex> lock(mutex_);
  weiboAppKey_ = appKey;
}

// Names match exactly and are case-sensitive. "" marks a platform this client does not know:
// hiding skips it and posting fails it.
std::string ShareClient::schemeOfPlatform(const std::string& platform) {
  if (platform == "sina") return "sinaweibo://";
  if (platform == "qq" || platform == "qzone") return "mqqapi://";
  if (platform == "wxsession" || platform == "wxtimeline" || platform == "wxfavorite") return "weixin://";
  return "";
}

void ShareClient::hideNotInstallPlatforms(const std::vector<std::string>& platforms) {
  recorder_.record("hideNotInstallPlatforms", {texts(platforms)});
  // The checks run before the lock is taken, so the URL opener is never called with mutex_ held.
  // Unknown platforms are never hidden, and the result replaces the earlier list.
  std::vector<std::string> hidden;
  for (const auto& platform : platforms) {
    std::string scheme = schemeOfPlatform(platform);
    if (!scheme.empty() && !URLOpener::canOpenURL(scheme)) hidden.push_back(platform);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  hiddenPlatforms_ = hidden;
}

std::vector<std::string> ShareClient::hiddenPlatforms() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hiddenPlatforms_;
}

ShareData ShareClient::defaultData() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return defaultData_;
}

void ShareClient::setDefaultData(const ShareData& data) {
  std::lock_guard<std::mutex> lock(mutex_);
  defaultData_ = data;
}

// What a post to `platform` carries: the platform's default data, with the
// post's content as its text.
Value ShareClient::postedContent(const std::string& platform, const std::string& content,
                                 const ShareData& data) const {
  // "qzone" and "wxfavorite" carry only platform and content; no default data is kept for them.
  Dictionary posted{{"platform", platform}, {"content", content}};
  auto wechat = [&](const ShareData::WechatData& w) {
    posted["wxMessageType"] = w.wxMessageType;
    posted["title"] = w.title;
    posted["url"] = w.url;
  };
  if (platform == "wxsession") wechat(data.wechatSessionData);
  if (platform == "wxtimeline") wechat(data.wechatTimelineData);
  if (platform == "qq") {
    posted["title"] = data.qqData.title;
    posted["url"] = data.qqData.url;
  }
  // For "sina" the default share text replaces the post's content, even when that text is empty.
  if (platform == "sina") posted["content"] = data.sinaData.shareText;
  return Value(posted);
}

void ShareClient::postSNS(const std::vector<std::string>& platformTypes, const std::string& content,
                          const std::shared_ptr<const void>& image,
                          const std::optional<LocationCoordinate2D>& location,
                          const std::optional<ShareUrlResource>& urlResource, const void* presentingController,
                          PostCompletion completion) {
  // This copy is taken under the lock, so the loop runs without mutex_ held and a concurrent
  // setDefaultData cannot change this post halfway.
  ShareData data = defaultData();
  Array posts;
  Response response{kResponseCodeSuccess, "posted"};
  // Each failing platform overwrites the response, so the last failure wins. With "sina"
  // installed, ["sina", "foo"] gives 500 "unknown platform foo"; with it missing, ["foo", "sina"]
  // gives 510.
  for (const auto& platform : platformTypes) {
    posts.push_back(postedContent(platform, content, data));
    std::string scheme = schemeOfPlatform(platform);
    if (scheme.empty()) {
      response = {kResponseCodeFailed, "unknown platform " + platform};
    } else if (!URLOpener::canOpenURL(scheme)) {
      response = {kResponseCodeNotInstalled, "the app of " + platform + " is not installed"};
    }
  }
  // An empty list never enters the loop and would otherwise report success.
  if (platformTypes.empty()) response = {kResponseCodeFailed, "no platform"};
  Value locationValue = location ? Value(Array{location->latitude, location->longitude}) : Value();
  // The post's own resource wins over the default one. Only the response code is recorded.
  recorder_.record("postSNS", {texts(platformTypes), Value(posts), image != nullptr, locationValue,
                               resourceValue(urlResource ? urlResource : data.urlResource),
                               presentingController != nullptr, response.responseCode});
  // The completion and the response are copied into the block, which runs on the main run loop
  // whatever the result.
  if (completion) RunLoop::main().perform([completion, response] { completion(response); });
}

void ShareClient::presentSnsIconSheetView(const void* controller, const std::optional<std::string>& appKey,
                                          const std::string& shareText,
                                          const std::shared_ptr<const void>& shareImage,
                                          const std::vector<std::string>& platformNames, const void* delegate) {
  recorder_.record("presentSnsIconSheetView", {controller != nullptr, appKey ? Value(*appKey) : Value(), shareText,
                                               shareImage != nullptr, texts(platformNames), delegate != nullptr});
}

std::vector<std::string> ShareClient::adapterSchemes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> schemes;
  // The schemes are rebuilt on each call: WeChat "WXAbc" gives "wxabc", and QQ "100" gives
  // "tencent100" and "qq00000064". A QQ id that is not 1 to 10 digits gives only the "tencent"
  // scheme.
  if (!wechatAppId_.empty()) schemes.push_back(lower(wechatAppId_));
  if (!qqAppId_.empty()) schemes.push_back("tencent" + lower(qqAppId_));
  if (!qqHexScheme(qqAppId_).empty()) schemes.push_back(lower(qqHexScheme(qqAppId_)));
  if (!weiboAppKey_.empty()) schemes.push_back("wb" + lower(weiboAppKey_));
  return schemes;
}

bool ShareClient::handleOpenURL(const std::string& url, const void* wxApiDelegate) {
  std::string scheme = URLOpener::schemeOf(url);
  // adapterSchemes takes mutex_, so this method must not be called with it held. The scheme is
  // compared as returned against the lower-cased list, and an empty one never matches.
  auto schemes = adapterSchemes();
  bool handled = !scheme.empty() && std::find(schemes.begin(), schemes.end(), scheme) != schemes.end();
  recorder_.record("handleOpenURL", {url, wxApiDelegate != nullptr, handled});
  return handled;
}

void ShareClient::applicationDidBecomeActive() { recorder_.record("applicationDidBecomeActive", {}); }

void ShareClient::resetForTesting() {
  // The record is cleared first, then every kept field goes back to its starting value.
  recorder_.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  wechatAppId_.clear();
  qqAppId_.clear();
  weiboAppKey_.clear();
  hiddenPlatforms_.clear();
  defaultData_ = ShareData();
}

}  // namespace platform
