// UTF-8 checked and converted as the engine needs it: the offset of the first
// byte that is not UTF-8, and UTF-16 with U+FFFD for such bytes.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "foundation/Utf8.h"

using platform::Utf8;

namespace {

struct Case {
  const char* name;
  std::string bytes;
  std::optional<size_t> firstInvalid;
  std::u16string utf16;
};

const Case kCases[] = {
    {"ascii", "var a = 1;", std::nullopt, u"var a = 1;"},
    {"two, three and four bytes", "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80", std::nullopt, u"\u00e9\u4e2d\U0001F600"},
    {"NUL is UTF-8", std::string("a\0b", 3), std::nullopt, std::u16string(u"a\0b", 3)},
    {"Latin-1 e acute", "// caf\xe9\n", 6, u"// caf\ufffd\n"},
    {"lone continuation", "a\x80", 1, u"a\ufffd"},
    {"overlong slash", "\xc0\xaf", 0, u"\ufffd\ufffd"},
    {"surrogate", "x\xed\xa0\x80", 1, u"x\ufffd\ufffd\ufffd"},
    {"past U+10FFFF", "\xf4\x90\x80\x80", 0, u"\ufffd\ufffd\ufffd\ufffd"},
    {"cut at the end", "ok\xe4\xb8", 2, u"ok\ufffd\ufffd"},
};

TEST(Utf8Test, FindsTheFirstByteThatIsNotUtf8AndReplacesEachSuch) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8::firstInvalidByte(c.bytes), c.firstInvalid);
    EXPECT_EQ(Utf8::toUtf16(c.bytes), c.utf16);
  }
}

}  // namespace
