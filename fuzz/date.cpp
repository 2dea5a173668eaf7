// Dates that come from outside: a script argument (milliseconds since 1970
// as a number, or a text such as "2026-12-14T08:00:00.000+08:00") or a
// stored date of a preferences file, formatted as the app formats dates.
// Input: one byte of kind (0 number, 1 stored seconds, else text), then
// eight bytes of a double or the text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "FuzzScratch.h"
#include "foundation/Date.h"
#include "script/ArgumentConversion.h"

namespace {

std::optional<double> readDouble(const uint8_t* data, size_t size) {
  if (size < sizeof(double)) return std::nullopt;
  double d;
  std::memcpy(&d, data, sizeof d);
  return d;
}

std::optional<platform::Date> dateOf(const uint8_t* data, size_t size) {
  const uint8_t kind = data[0];
  ++data;
  --size;
  if (kind == 0) {
    auto ms = readDouble(data, size);
    if (!ms) return std::nullopt;
    return platform::ArgumentConversion<std::optional<platform::Date>>::convert(platform::Value(*ms));
  }
  if (kind == 1) {
    auto seconds = readDouble(data, size);
    if (!seconds) return std::nullopt;
    return platform::Date(*seconds);
  }
  const std::string text(reinterpret_cast<const char*>(data), size);
  return platform::ArgumentConversion<std::optional<platform::Date>>::convert(platform::Value(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzScratch::get();
  if (size < 1) return 0;
  const std::optional<platform::Date> date = dateOf(data, size);
  if (!date) return 0;
  const std::string text = date->format("yyyy-MM-dd HH:mm:ss");
  FUZZ_CHECK(!text.empty());
  (void)date->formatInLoadedZone("yyyy-MM-dd HH:mm:ss.SSS");
  (void)platform::Value(*date).description();
  return 0;
}
