/*
 * Checks an offered download's address and digest text, builds the GET request that fetches it,
 * derives its decryption key and opens the sink its chunks go to. That sink is held to the
 * download limit from the settings and to BundleCache's free-space reserve. Each function stands
 * alone and nothing is kept between calls.
 */
#include "BundleDownload.h"

#include <cctype>
#include <cstdint>

#include "BundleCache.h"
#include "TransferLimits.h"
#include "crypto/Md5.h"
#include "foundation/Settings.h"

namespace {

// Timeout interval in seconds for the request; stalling is handled separately by
// TransferLimits::applyStallLimit().
constexpr double kDownloadTimeoutSeconds = 120;
// A download may move to a mirror, but not endlessly.
constexpr int kDownloadRedirects = 5;
constexpr int64_t kMiB = 1024 * 1024;
// Fallback passed to the settings lookup of "maxBundleDownloadBytes".
constexpr int64_t kDefaultMaxDownloadBytes = 64 * kMiB;
// The largest value the download limit may be set to.
constexpr int64_t kMaxDownloadBytesLimit = 4096 * kMiB;

// Exactly 32 hexadecimal digits, in either case. The cast to unsigned char keeps std::isxdigit
// defined for bytes above 127, so a UTF-8 byte is simply rejected.
bool isDigestText(const std::string& text) {
  if (text.size() != 32) return false;
  for (unsigned char c : text) {
    if (!std::isxdigit(c)) return false;
  }
  return true;
}

}  // namespace

bool BundleDownload::isUsable(const std::string& fileUrl, const std::string& digestText) {
  return !fileUrl.empty() && platform::isUsableHttpUrl(fileUrl) && isDigestText(digestText);
}

platform::URLRequest BundleDownload::request(const std::string& fileUrl) {
  platform::URLRequest request;
  request.url = fileUrl;
  request.httpMethod = "GET";
  request.cachePolicy = platform::URLRequest::UseProtocolCachePolicy;
  request.timeoutInterval = kDownloadTimeoutSeconds;
  request.maxRedirects = kDownloadRedirects;
  TransferLimits::applyStallLimit(request);
  return request;
}

platform::Bytes BundleDownload::key(const std::string& keyText) {
  return platform::Md5::digest(platform::Settings::string("downloadKeyPrefix") + keyText);
}

// The lookup is bounded to between 1 byte and kMaxDownloadBytesLimit, so the cast to uint64_t gets
// a positive value.
std::unique_ptr<DownloadSink> BundleDownload::openSink(const std::string& folder, const std::string& digestText) {
  const int64_t maxBytes =
      platform::Settings::positiveInteger("maxBundleDownloadBytes", kDefaultMaxDownloadBytes, 1, kMaxDownloadBytesLimit);
  return std::make_unique<DownloadSink>(folder, digestText, static_cast<uint64_t>(maxBytes),
                                        BundleCache::kMinFreeBytes);
}
