#include "CurlTransfer.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <mutex>

namespace platform {

namespace {

// As many redirects as the platform follows before giving up.
constexpr long kMaxRedirects = 16;

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl's global set-up is not thread-safe and brings up OpenSSL; done
// lazily on a transfer thread it could race OpenSSL's clean-up at exit. Do it
// while the process starts, on the main thread.
[[maybe_unused]] const bool curlReadyAtStart = (initCurlOnce(), true);

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

int errorCodeFor(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return CurlTransfer::TimedOut;
    case CURLE_COULDNT_CONNECT:
      return CurlTransfer::CannotConnectToHost;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return CurlTransfer::CannotFindHost;
    case CURLE_URL_MALFORMAT:
      return CurlTransfer::BadURL;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return CurlTransfer::UnsupportedURL;
    case CURLE_TOO_MANY_REDIRECTS:
      return CurlTransfer::HTTPTooManyRedirects;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return CurlTransfer::NetworkConnectionLost;
    case CURLE_PEER_FAILED_VERIFICATION:
      return CurlTransfer::ServerCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return CurlTransfer::SecureConnectionFailed;
    default:
      return CurlTransfer::Unknown;
  }
}

// Refuses what curl is not to be given: an address that does not parse, has
// no host, or is not http or https.
std::optional<Error> checkUrl(const std::string& url) {
  CURLU* parsed = curl_url();
  if (!parsed) return CurlTransfer::makeError(CurlTransfer::Unknown, "out of memory", url);
  std::optional<Error> error;
  char* scheme = nullptr;
  char* host = nullptr;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
      curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK ||
      curl_url_get(parsed, CURLUPART_HOST, &host, 0) != CURLUE_OK || host[0] == '\0') {
    error = CurlTransfer::makeError(CurlTransfer::BadURL, "bad URL", url);
  } else if (strcasecmp(scheme, "http") != 0 && strcasecmp(scheme, "https") != 0) {
    error = CurlTransfer::makeError(CurlTransfer::UnsupportedURL, "unsupported URL", url);
  }
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(parsed);
  return error;
}

}  // namespace

struct CurlTransfer::Impl {
  URLRequest request;
  TimeoutKind timeoutKind;
  CURL* curl = nullptr;
  curl_slist* headerList = nullptr;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  BodySink sink;
  const std::atomic<bool>* cancelled = nullptr;
  long chunkSize = 0;

  std::map<std::string, std::string> headers;
  bool sawStatusLine = false;

  bool isCancelled() const { return cancelled && cancelled->load(); }
  void configure();
  void configureMethodAndBody();
  void configureHeaders();
  void configureTimeout();
  void addHeaderLine(const std::string& line);

  static size_t onBody(char* data, size_t size, size_t count, void* self);
  static size_t onHeader(char* data, size_t size, size_t count, void* self);
  static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
};

void CurlTransfer::Impl::configure() {
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for DNS timeouts
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Impl::onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Impl::onProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  if (chunkSize > 0) curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, chunkSize);
  configureMethodAndBody();
  configureHeaders();
  configureTimeout();
}

void CurlTransfer::Impl::configureMethodAndBody() {
  const std::string& method = request.httpMethod;
  if (method == "GET" && request.httpBody.empty()) {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    return;
  }
  if (method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    return;
  }
  if (method == "POST" || !request.httpBody.empty()) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.httpBody.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(request.httpBody.data()));
  }
  if (method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
}

void CurlTransfer::Impl::configureHeaders() {
  bool hasExpect = false;
  for (const auto& [field, value] : request.headers) {
    std::string line = field + ": " + value;
    headerList = curl_slist_append(headerList, line.c_str());
    if (strcasecmp(field.c_str(), "Expect") == 0) hasExpect = true;
  }
  // curl would ask for "100-continue" before a larger body and wait for it.
  if (!hasExpect) headerList = curl_slist_append(headerList, "Expect:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList);
}

void CurlTransfer::Impl::configureTimeout() {
  double seconds = request.timeoutInterval;
  if (!(seconds > 0)) return;
  auto milliseconds = static_cast<long>(std::ceil(seconds * 1000));
  if (timeoutKind == TimeoutKind::Overall) {
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, milliseconds);
  } else {
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, milliseconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(std::ceil(seconds))));
  }
}

// A status line starts a new response (after a redirect or an interim
// "100 Continue"); its header fields replace those of the one before.
void CurlTransfer::Impl::addHeaderLine(const std::string& line) {
  if (line.rfind("HTTP/", 0) == 0) {
    headers.clear();
    sawStatusLine = true;
    return;
  }
  size_t colon = line.find(':');
  if (colon == std::string::npos) return;
  std::string name = lowerCase(trim(line.substr(0, colon)));
  std::string value = trim(line.substr(colon + 1));
  if (name.empty()) return;
  auto [it, inserted] = headers.emplace(name, value);
  if (!inserted) it->second += ", " + value;
}

size_t CurlTransfer::Impl::onBody(char* data, size_t size, size_t count, void* self) {
  auto* impl = static_cast<Impl*>(self);
  size_t bytes = size * count;
  if (impl->isCancelled()) return CURL_WRITEFUNC_ERROR;
  if (impl->sink && !impl->sink(reinterpret_cast<const uint8_t*>(data), bytes)) return CURL_WRITEFUNC_ERROR;
  return bytes;
}

size_t CurlTransfer::Impl::onHeader(char* data, size_t size, size_t count, void* self) {
  size_t bytes = size * count;
  static_cast<Impl*>(self)->addHeaderLine(std::string(data, bytes));
  return bytes;
}

int CurlTransfer::Impl::onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Impl*>(self)->isCancelled() ? 1 : 0;
}

CurlTransfer::CurlTransfer(const URLRequest& request, TimeoutKind timeoutKind) : impl_(std::make_unique<Impl>()) {
  impl_->request = request;
  impl_->timeoutKind = timeoutKind;
}

CurlTransfer::~CurlTransfer() {
  if (impl_->curl) curl_easy_cleanup(impl_->curl);
  curl_slist_free_all(impl_->headerList);
}

void CurlTransfer::setBodySink(BodySink sink) { impl_->sink = std::move(sink); }

void CurlTransfer::setCancelFlag(const std::atomic<bool>* cancelled) { impl_->cancelled = cancelled; }

void CurlTransfer::setChunkSize(long bytes) { impl_->chunkSize = bytes; }

std::optional<Error> CurlTransfer::perform() {
  const std::string& url = impl_->request.url;
  if (auto refused = checkUrl(url)) return refused;
  initCurlOnce();
  impl_->curl = curl_easy_init();
  if (!impl_->curl) return makeError(Unknown, "curl_easy_init failed", url);
  impl_->configure();
  if (impl_->isCancelled()) return makeError(Cancelled, "cancelled", url);

  CURLcode result = curl_easy_perform(impl_->curl);
  if (result == CURLE_OK) return std::nullopt;
  if (impl_->isCancelled()) return makeError(Cancelled, "cancelled", url);
  std::string description = impl_->errorBuffer[0] ? impl_->errorBuffer : curl_easy_strerror(result);
  return makeError(errorCodeFor(result), description, url);
}

bool CurlTransfer::hasResponse() const {
  return impl_->sawStatusLine;
}

HTTPURLResponse CurlTransfer::response() const {
  HTTPURLResponse response;
  response.url = impl_->request.url;
  if (impl_->curl) {
    long status = 0;
    curl_easy_getinfo(impl_->curl, CURLINFO_RESPONSE_CODE, &status);
    response.statusCode = static_cast<int>(status);
    char* effectiveUrl = nullptr;
    if (curl_easy_getinfo(impl_->curl, CURLINFO_EFFECTIVE_URL, &effectiveUrl) == CURLE_OK && effectiveUrl) {
      response.url = effectiveUrl;
    }
  }
  response.headers = impl_->headers;
  auto length = impl_->headers.find("content-length");
  if (length != impl_->headers.end()) {
    char* end = nullptr;
    long long parsed = std::strtoll(length->second.c_str(), &end, 10);
    if (end != length->second.c_str() && *end == '\0' && parsed >= 0) response.expectedContentLength = parsed;
  }
  return response;
}

Error CurlTransfer::makeError(int code, const std::string& description, const std::string& url) {
  Error error;
  error.domain = kErrorDomain;
  error.code = code;
  error.description = description;
  error.userInfo["NSErrorFailingURLStringKey"] = Value(url);
  error.userInfo["NSLocalizedDescription"] = Value(description);
  return error;
}

}  // namespace platform
