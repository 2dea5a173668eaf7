#include "InterfaceReply.h"

#include "foundation/Json.h"

InterfaceReply InterfaceReply::parse(const platform::Bytes& body) {
  InterfaceReply reply;
  reply.json_ = platform::Json::parse(body, &reply.parseError_);
  return reply;
}

bool InterfaceReply::isAnswered() const { return json_ && json_->isDictionary() && json_->has("data"); }

const platform::Value& InterfaceReply::data() const {
  static const platform::Value null;
  return json_ ? (*json_)["data"] : null;
}
