// DeepJson: JSON texts nested deep, as hostile outside input. The shape
// that costs most to describe: objects `depth` levels deep, the innermost
// holding an array of many short texts, each of which a description
// indented by level would repeat its indentation for.
#pragma once

#include <string>

namespace testsupport {

// {"k":{"k":...{"k":["leaf text",...]}...}} of about `bytes` bytes (never
// more), nested `depth` objects deep. `outerKey` names the outermost
// member in place of "k" (e.g. "data" for an interface answer).
inline std::string deepThenWideJson(int depth, size_t bytes, const std::string& outerKey = "k") {
  std::string head;
  std::string tail;
  for (int i = 0; i < depth; i++) {
    head += "{\"" + std::string(i == 0 ? outerKey : "k") + "\":";
    tail += "}";
  }
  const std::string leaf = "\"leaf text\",";
  std::string text = head + "[";
  while (text.size() + leaf.size() + 1 + tail.size() <= bytes) text += leaf;
  if (text.back() == ',') text.pop_back();
  return text + "]" + tail;
}

// `depth` arrays inside one another, around `inside`.
inline std::string nestedArraysJson(size_t depth, const std::string& inside = "") {
  return std::string(depth, '[') + inside + std::string(depth, ']');
}

}  // namespace testsupport
