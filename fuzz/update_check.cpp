// The interface server's answer to the update check, as UpdateCheck reads
// it. The first two bytes are the HTTP status (little-endian), the rest the
// body. An offered update is an object that says "isUpdate".
#include <cstddef>
#include <cstdint>

#include "FuzzScratch.h"
#include "updater/UpdateCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzScratch::get();
  if (size < 2) return 0;
  platform::HTTPURLResponse response;
  response.url = "http://127.0.0.1:8080/interface";
  response.statusCode = data[0] | (data[1] << 8);
  const platform::Bytes body(data + 2, data + size);
  response.expectedContentLength = static_cast<int64_t>(body.size());
  const platform::Value update = UpdateCheck::offeredUpdate(body, response, std::nullopt);
  if (update.isNull()) return 0;
  FUZZ_CHECK(response.statusCode >= 200 && response.statusCode <= 299);
  FUZZ_CHECK(update.isDictionary() && update["isUpdate"].boolValue());
  return 0;
}
