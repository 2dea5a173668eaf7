/*
 * Holds a reply from the interface server: parse keeps the JSON (or its error) and the body size,
 * and statusFailure judges the HTTP status on its own. isAnswered, data and summary then read the
 * parsed JSON.
 */
#include "InterfaceReply.h"

#include "foundation/Json.h"

namespace {

// The longest answer a log line shows whole.
constexpr size_t kSummaryBytes = 256;

// `text` cut to at most `limit` bytes, not inside a UTF-8 sequence.
std::string utf8Prefix(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

InterfaceReply InterfaceReply::parse(const platform::Bytes& body) {
  InterfaceReply reply;
  // Kept so summary can report the full size after truncating.
  reply.bodySize_ = body.size();
  reply.json_ = platform::Json::parse(body, &reply.parseError_);
  return reply;
}

std::optional<std::string> InterfaceReply::statusFailure(const std::optional<platform::HTTPURLResponse>& response) {
  if (!response) return "no HTTP response";
  const int status = response->statusCode;
  if (status >= 200 && status <= 299) return std::nullopt;
  // 3xx is named as a redirect because requests follow none.
  if (status >= 300 && status <= 399) return "redirect (HTTP " + std::to_string(status) + ") not followed";
  return "HTTP status " + std::to_string(status);
}

bool InterfaceReply::isAnswered() const { return json_ && json_->isDictionary() && json_->has("data"); }

const platform::Value& InterfaceReply::data() const {
  // A static null keeps the returned reference valid when there is no JSON.
  static const platform::Value null;
  return json_ ? (*json_)["data"] : null;
}

std::string InterfaceReply::summary() const {
  if (!json_) return "";
  const std::string text = json_->description(kSummaryBytes);
  if (text.size() <= kSummaryBytes) return text;
  return utf8Prefix(text, kSummaryBytes) + "... (answer of " + std::to_string(bodySize_) + " bytes)";
}
