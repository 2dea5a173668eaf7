// Arguments of a script call to a native method: a JSON array as the script
// layer sends it, each element converted by ArgumentConversion to every type
// an exported method may declare.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "FuzzScratch.h"
#include "script/ArgumentConversion.h"
#include "script/ScriptJson.h"

namespace {

void convertToEveryType(const platform::Value& argument) {
  using platform::ArgumentConversion;
  (void)ArgumentConversion<int>::convert(argument);
  (void)ArgumentConversion<int64_t>::convert(argument);
  (void)ArgumentConversion<uint32_t>::convert(argument);
  (void)ArgumentConversion<bool>::convert(argument);
  (void)ArgumentConversion<double>::convert(argument);
  (void)ArgumentConversion<float>::convert(argument);
  (void)ArgumentConversion<std::string>::convert(argument);
  (void)ArgumentConversion<platform::Array>::convert(argument);
  (void)ArgumentConversion<platform::Dictionary>::convert(argument);
  (void)ArgumentConversion<std::optional<std::string>>::convert(argument);
  const platform::Date date = ArgumentConversion<platform::Date>::convert(argument);
  (void)ArgumentConversion<std::optional<platform::Date>>::convert(argument);
  (void)date.format("yyyy-MM-dd HH:mm:ss");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzScratch::get();
  std::string reason;
  auto arguments = platform::ScriptJson::decode(std::string(reinterpret_cast<const char*>(data), size), &reason);
  if (!arguments) return 0;
  if (!arguments->isArray()) {
    convertToEveryType(*arguments);
    return 0;
  }
  for (const platform::Value& argument : arguments->array()) convertToEveryType(argument);
  return 0;
}
