// Readable test names for cases keyed by a score: "60_5", "minus3_7", "NaN".
#pragma once

#include <cmath>
#include <sstream>
#include <string>

inline std::string scoreName(float score) {
  if (std::isnan(score)) return "NaN";
  if (std::isinf(score)) return score > 0 ? "PlusInfinity" : "MinusInfinity";
  std::ostringstream text;
  text << score;
  std::string name;
  for (char c : text.str()) {
    if (c == '-') name += "minus";
    else if (c == '.') name += "_";
    else if (c == '+') continue;
    else name += c;
  }
  return name;
}
