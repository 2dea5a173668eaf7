#include "CurlTransfer.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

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
// no host, holds a control character (curl would read it only up to a NUL),
// or is not http or https.
std::optional<Error> checkUrl(const std::string& url) {
  if (hasControlCharacter(url)) return CurlTransfer::makeError(CurlTransfer::BadURL, "bad URL", url);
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

// `location` read against `base`, as an absolute address; "" when it does
// not resolve.
std::string resolveLocation(const std::string& base, const std::string& location) {
  if (hasControlCharacter(location)) return "";
  CURLU* parsed = curl_url();
  if (!parsed) return "";
  std::string resolved;
  char* text = nullptr;
  if (curl_url_set(parsed, CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_set(parsed, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_URL, &text, 0) == CURLUE_OK) {
    resolved = text;
  }
  curl_free(text);
  curl_url_cleanup(parsed);
  return resolved;
}

bool isRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The status code of a status line such as "HTTP/1.1 307 Temporary Redirect".
int statusOf(const std::string& line) {
  size_t space = line.find(' ');
  return space == std::string::npos ? 0 : std::atoi(line.c_str() + space + 1);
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

  // The address of the current hop, and where its answer redirects to when
  // that redirect is to be followed (the hop is then cut short).
  std::string url;
  int status = 0;
  std::string redirectTarget;

  // Why the transfer was stopped from one of the callbacks.
  enum class Stop { None, Stalled, TooLarge };
  Stop stop = Stop::None;
  Clock::time_point deadline;  // of an Overall transfer
  uint64_t bodyBytes = 0;      // of the current answer
  // The stall limit counts the bytes of the current hop: headers and body
  // received (uploads come from curl's progress figures).
  uint64_t hopReceived = 0;
  uint64_t windowBytes = 0;
  Clock::time_point windowStart;

  bool isCancelled() const { return cancelled && cancelled->load(); }
  std::optional<Error> runHop(bool* follow);
  bool endOfHeaders();
  bool exceedsBodyLimit(uint64_t bytes) const { return request.maxBodyBytes > 0 && bytes > request.maxBodyBytes; }
  bool stalled(uint64_t moved);
  void switchToGetAfter(int redirectStatus);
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
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for DNS timeouts
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed by perform(), one hop at a time, so that each
  // target is checked before anything is sent to it.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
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
    deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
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
    status = statusOf(line);
    bodyBytes = 0;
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

// Called at the empty line after an answer's header fields; false stops the
// hop: a redirect to follow (its body is of no use), or an answer that
// announces more than the body limit.
bool CurlTransfer::Impl::endOfHeaders() {
  if (status < 200) return true;  // an interim answer; the real one follows
  auto location = headers.find("location");
  if (request.maxRedirects > 0 && isRedirectStatus(status) && location != headers.end() &&
      !location->second.empty()) {
    redirectTarget = resolveLocation(url, location->second);
    if (redirectTarget.empty()) redirectTarget = location->second;  // refused by perform()
    return false;
  }
  auto length = headers.find("content-length");
  if (length != headers.end() && exceedsBodyLimit(std::strtoull(length->second.c_str(), nullptr, 10))) {
    stop = Stop::TooLarge;
    return false;
  }
  return true;
}

// Whether the hop has moved fewer than the stall limit's bytes within its
// time since the window last filled.
bool CurlTransfer::Impl::stalled(uint64_t moved) {
  if (!(request.stallSeconds > 0)) return false;
  Clock::time_point now = Clock::now();
  if (moved - windowBytes >= request.stallBytes) {
    windowBytes = moved;
    windowStart = now;
    return false;
  }
  return now - windowStart >= std::chrono::duration<double>(request.stallSeconds);
}

size_t CurlTransfer::Impl::onBody(char* data, size_t size, size_t count, void* self) {
  auto* impl = static_cast<Impl*>(self);
  size_t bytes = size * count;
  if (impl->isCancelled()) return CURL_WRITEFUNC_ERROR;
  impl->hopReceived += bytes;
  impl->bodyBytes += bytes;
  if (impl->exceedsBodyLimit(impl->bodyBytes)) {
    impl->stop = Stop::TooLarge;
    return CURL_WRITEFUNC_ERROR;
  }
  if (impl->sink && !impl->sink(reinterpret_cast<const uint8_t*>(data), bytes)) return CURL_WRITEFUNC_ERROR;
  return bytes;
}

size_t CurlTransfer::Impl::onHeader(char* data, size_t size, size_t count, void* self) {
  auto* impl = static_cast<Impl*>(self);
  size_t bytes = size * count;
  impl->hopReceived += bytes;
  std::string line(data, bytes);
  if (line == "\r\n" || line == "\n") return impl->endOfHeaders() ? bytes : 0;
  impl->addHeaderLine(line);
  return bytes;
}

int CurlTransfer::Impl::onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  auto* impl = static_cast<Impl*>(self);
  if (impl->isCancelled()) return 1;
  if (impl->stalled(impl->hopReceived + static_cast<uint64_t>(std::max<curl_off_t>(uploaded, 0)))) {
    impl->stop = Stop::Stalled;
    return 1;
  }
  return 0;
}

// Runs one request to `url`. Sets *follow when its answer is a redirect to
// follow (redirectTarget); else the transfer's result.
std::optional<Error> CurlTransfer::Impl::runHop(bool* follow) {
  *follow = false;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  if (timeoutKind == TimeoutKind::Overall && request.timeoutInterval > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return makeError(TimedOut, "timed out", url);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
  }
  redirectTarget.clear();
  hopReceived = 0;
  windowBytes = 0;
  windowStart = Clock::now();
  CURLcode result = curl_easy_perform(curl);
  if (isCancelled()) return makeError(Cancelled, "cancelled", url);
  if (stop == Stop::Stalled) {
    char text[128];
    std::snprintf(text, sizeof text, "fewer than %llu bytes moved in %g seconds",
                  static_cast<unsigned long long>(request.stallBytes), request.stallSeconds);
    return makeError(TimedOut, text, url);
  }
  if (stop == Stop::TooLarge) {
    return makeError(AnswerTooLarge, "answer larger than " + std::to_string(request.maxBodyBytes) + " bytes", url);
  }
  if (!redirectTarget.empty()) {
    *follow = true;
    return std::nullopt;
  }
  if (result == CURLE_OK) return std::nullopt;
  std::string description = errorBuffer[0] ? errorBuffer : curl_easy_strerror(result);
  return makeError(errorCodeFor(result), description, url);
}

// The method a redirect leaves: 303 asks for a GET, and 301 and 302 turn a
// POST into a GET as browsers do; 307 and 308 keep method and body.
void CurlTransfer::Impl::switchToGetAfter(int redirectStatus) {
  bool post = request.httpMethod == "POST" || !request.httpBody.empty();
  if (redirectStatus == 303 || ((redirectStatus == 301 || redirectStatus == 302) && post)) {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr));
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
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

ThreadGroup& CurlTransfer::threads() {
  static ThreadGroup group;
  return group;
}

void CurlTransfer::setCancelFlag(const std::atomic<bool>* cancelled) { impl_->cancelled = cancelled; }

void CurlTransfer::setChunkSize(long bytes) { impl_->chunkSize = bytes; }

std::optional<Error> CurlTransfer::perform() {
  const std::string& url = impl_->request.url;
  if (auto refused = checkUrl(url)) return refused;
  initCurlOnce();
  impl_->curl = curl_easy_init();
  if (!impl_->curl) return makeError(Unknown, "curl_easy_init failed", url);
  impl_->configure();
  impl_->url = url;
  for (int redirects = 0;; ++redirects) {
    if (impl_->isCancelled()) return makeError(Cancelled, "cancelled", impl_->url);
    bool follow = false;
    std::optional<Error> error = impl_->runHop(&follow);
    if (error || !follow) return error;
    const std::string& target = impl_->redirectTarget;
    if (redirects == impl_->request.maxRedirects) {
      return makeError(HTTPTooManyRedirects, "more than " + std::to_string(redirects) + " redirects", url);
    }
    if (!isPermittedRedirect(impl_->url, target)) {
      return makeError(UnsupportedURL, "redirect from " + impl_->url + " to " + target + " refused", url);
    }
    impl_->switchToGetAfter(impl_->status);
    impl_->url = target;
  }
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
