// BundleDownload: the download an update answer offers, before its first
// byte arrives: whether its address and digest text may be used, the request
// that fetches it, the key that decrypts it, and the sink its chunks go to.
// It holds no state and knows nothing of the updater.
//
// Limit, from the settings: the download's size ("maxBundleDownloadBytes");
// it also leaves BundleCache::kMinFreeBytes free beside its files.
#pragma once

#include <memory>
#include <string>

#include "DownloadSink.h"
#include "foundation/URLRequest.h"
#include "foundation/Value.h"

class BundleDownload {
 public:
  // True when `fileUrl` is a usable http or https address and `digestText`
  // is 32 hexadecimal digits. The digest text names the temporary files, so
  // nothing else may reach a file name.
  [[nodiscard]] static bool isUsable(const std::string& fileUrl, const std::string& digestText);
  // A GET of `fileUrl` that follows a few redirects and fails when it stalls.
  static platform::URLRequest request(const std::string& fileUrl);
  // The AES-128 key: the MD5 of the configured "downloadKeyPrefix" followed
  // by the answer's key text.
  static platform::Bytes key(const std::string& keyText);
  // A sink in `folder` for the download named by `digestText`, held to the
  // size limit and the free space.
  static std::unique_ptr<DownloadSink> openSink(const std::string& folder, const std::string& digestText);
};
