/*
 * Tests the Value variant through tables of cases, each traced by the value's description. It
 * checks how every kind reads as bool, integer and double, and how out-of-range numbers are
 * clamped. It checks that accessors give empty defaults for the wrong kind, that dictionary edits
 * work, and that copies share no storage. It also checks equality across numeric kinds and the
 * description format, including the length-limited and single-line forms.
 */
#include "foundation/Value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

using platform::Array;
using platform::Bytes;
using platform::Date;
using platform::Dictionary;
using platform::Value;

TEST(ValueTest, NumericReadingsCrossKinds) {
  struct Case {
    Value value;
    bool asBool;
    int64_t asInt;
    double asDouble;
  };
  // Text is read from its leading number: "12abc" gives 12, and "  -3.5e2x" gives -350 as a double
  // but -3 as an integer. Doubles truncate toward zero, so 2.75 gives 2 and -2.75 gives -2. "YES"
  // reads true but 0 as a number. Dates and arrays read false and 0.
  const Case cases[] = {
      {Value(true), true, 1, 1.0},
      {Value(false), false, 0, 0.0},
      {Value(42), true, 42, 42.0},
      {Value(-7LL), true, -7, -7.0},
      {Value(2.75), true, 2, 2.75},
      {Value(-2.75), true, -2, -2.75},
      {Value(72.5f), true, 72, 72.5},
      {Value(0.0), false, 0, 0.0},
      {Value("12abc"), true, 12, 12.0},
      {Value("  -3.5e2x"), true, -3, -350.0},
      {Value("abc"), false, 0, 0.0},
      {Value("YES"), true, 0, 0.0},
      {Value("0"), false, 0, 0.0},
      {Value(""), false, 0, 0.0},
      {Value(), false, 0, 0.0},
      {Value(Date(5)), false, 0, 0.0},
      {Value(Array{Value(1)}), false, 0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.description());
    EXPECT_EQ(c.value.boolValue(), c.asBool);
    EXPECT_EQ(c.value.intValue(), c.asInt);
    EXPECT_DOUBLE_EQ(c.value.doubleValue(), c.asDouble);
  }
}

TEST(ValueTest, ExtremeNumbersDoNotOverflow) {
  // Out-of-range numbers clamp to the int64 bounds instead of overflowing, NaN reads 0, and a
  // 20-digit text clamps the same way a double does.
  EXPECT_EQ(Value(1e300).intValue(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(Value(-1e300).intValue(), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(Value(std::nan("")).intValue(), 0);
  EXPECT_EQ(Value("99999999999999999999").intValue(), std::numeric_limits<int64_t>::max());
  // Past int64 an unsigned number is kept as a double.
  Value big(18446744073709551615ULL);
  EXPECT_EQ(big.type(), Value::Type::Double);
  EXPECT_DOUBLE_EQ(big.doubleValue(), 18446744073709551615.0);
  // The largest int64, even when given as unsigned, stays an Integer.
  EXPECT_EQ(Value(9223372036854775807ULL).type(), Value::Type::Integer);
}

TEST(ValueTest, KindsAndAccessors) {
  EXPECT_TRUE(Value().isNull());
  EXPECT_TRUE(Value(nullptr).isNull());
  // A bool is not a number, though it reads as 1 or 0.
  EXPECT_FALSE(Value(true).isNumber());
  EXPECT_TRUE(Value(1).isNumber());
  EXPECT_TRUE(Value(1.5f).isNumber());
  EXPECT_EQ(Value(1.5f).type(), Value::Type::Float);
  EXPECT_EQ(Value("x").text(), "x");
  // Each accessor for the wrong kind returns an empty or default value instead of failing.
  EXPECT_EQ(Value(3).text(), "");
  EXPECT_EQ(Value(Date(12.5)).date(), Date(12.5));
  EXPECT_EQ(Value("x").date(), Date());
  EXPECT_EQ(Value(Bytes{1, 2}).bytes(), (Bytes{1, 2}));
  EXPECT_TRUE(Value(3).array().empty());
  EXPECT_TRUE(Value(3).dictionary().empty());
}

TEST(ValueTest, DictionaryAccess) {
  Value v;
  // Reading a missing key gives a null Value without turning v into a dictionary; the first set
  // does that.
  EXPECT_TRUE(v["missing"].isNull());
  v.set("a", 1);
  v.set("b", "two");
  EXPECT_TRUE(v.isDictionary());
  EXPECT_TRUE(v.has("a"));
  EXPECT_EQ(v["b"].text(), "two");
  v.remove("a");
  EXPECT_FALSE(v.has("a"));
  Value text("not a dictionary");
  text.remove("x");  // no effect, no crash
  EXPECT_TRUE(text.isText());
  EXPECT_TRUE(text["x"].isNull());
}

TEST(ValueTest, CopiesAreIndependent) {
  Value original(Dictionary{{"list", Value(Array{Value(1)})}});
  Value copy = original;
  copy.set("extra", true);
  // Editing the copy through the mutable accessors leaves the original's nested array at one
  // element, so nested containers are not shared.
  copy.mutableDictionary()["list"].mutableArray().push_back(Value(2));
  EXPECT_FALSE(original.has("extra"));
  EXPECT_EQ(original["list"].array().size(), 1u);
  EXPECT_EQ(copy["list"].array().size(), 2u);

  Value list(Array{Value(1)});
  Value listCopy = list;
  list.mutableArray().clear();
  EXPECT_EQ(listCopy.array().size(), 1u);
}

TEST(ValueTest, Equality) {
  struct Case {
    Value a, b;
    bool equal;
  };
  // Integers, floats and doubles are equal when their values match: 72.5 is exact as a float, but
  // float 0.1 is not the double 0.1. Bools, text, null and dates never equal a number. The last
  // row shows that an integer is not equal to a double it is merely close to.
  const Case cases[] = {
      {Value(1), Value(1.0), true},
      {Value(72.5f), Value(72.5), true},
      {Value(0.1f), Value(0.1), false},
      {Value(1), Value(1.5), false},
      {Value(1), Value(true), false},
      {Value(true), Value(true), true},
      {Value("1"), Value(1), false},
      {Value("a"), Value("a"), true},
      {Value(), Value(), true},
      {Value(), Value(0), false},
      {Value(Date(3)), Value(Date(3)), true},
      {Value(Date(3)), Value(3), false},
      {Value(Bytes{1}), Value(Bytes{1}), true},
      {Value(Array{Value(1), Value("x")}), Value(Array{Value(1.0), Value("x")}), true},
      {Value(Dictionary{{"k", Value(2)}}), Value(Dictionary{{"k", Value(2.0f)}}), true},
      {Value(Dictionary{{"k", Value(2)}}), Value(Dictionary{{"j", Value(2)}}), false},
      {Value(9007199254740993LL), Value(9007199254740992.0), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a.description() + " vs " + c.b.description());
    EXPECT_EQ(c.a == c.b, c.equal);
    // Both orders are checked, so the comparison must be symmetric.
    EXPECT_EQ(c.b == c.a, c.equal);
  }
}

TEST(ValueTest, Description) {
  EXPECT_EQ(Value("plain text").description(), "plain text");
  EXPECT_EQ(Value(72.5f).description(), "72.5");
  EXPECT_EQ(Value(0.1).description(), "0.1");
  EXPECT_EQ(Value(true).description(), "1");
  EXPECT_EQ(Value().description(), "<null>");
  Value dict(Dictionary{{"data", Value(1)}});
  // Dictionaries print one "key = value;" per line, indented by four spaces for each level.
  EXPECT_EQ(dict.description(), "{\n    data = 1;\n}");
  Value nested(Dictionary{{"list", Value(Array{Value("a b"), Value(2)})}, {"name", Value("x")}});
  // Text inside a container is quoted only when needed: "a b" has a space and is quoted, x is not.
  EXPECT_EQ(nested.description(), "{\n    list = (\n        \"a b\",\n        2\n    );\n    name = x;\n}");
  EXPECT_EQ(Value(Date(0)).description(), "1970-01-01 00:00:00 +0000");
  // Bytes print as hex in groups of four bytes.
  EXPECT_EQ(Value(Bytes{0xde, 0xad, 0xbe, 0xef, 0x01}).description(), "<deadbeef 01>");
}

namespace {

// A graph `depth` dictionaries deep holding `width` texts at the bottom:
// the shape whose description grew with depth times width.
Value deepThenWide(int depth, size_t width) {
  Array leaves(width, Value("leaf text"));
  Value value(std::move(leaves));
  // Built from the bottom up: each pass wraps the value so far in a one-key dictionary, so a depth
  // of 30 gives 30 dictionaries over the array.
  for (int i = 0; i < depth; i++) value = Value(Dictionary{{"k", std::move(value)}});
  return value;
}

}  // namespace

// A description made to a limit is the start of the whole one, cut after
// limit + 1 bytes, so a caller tells a cut one by its length; one that fits
// is whole. Single-line descriptions part members by a space.
TEST(ValueTest, DescriptionToALimitIsTheStartOfTheWholeOne) {
  // With limit whole.size() - 1 the result is all whole.size() bytes, longer than the limit, which
  // is how a caller tells it was cut; a limit of 7 gives the first 8 bytes, and a limit of 0 gives
  // 1 byte.
  const Value nested(Dictionary{{"list", Value(Array{Value("a b"), Value(2)})}, {"name", Value("x")}});
  const std::string whole = nested.description();
  struct Case {
    Value value;
    size_t limit;
  } cases[] = {
      {nested, whole.size()},
      {nested, whole.size() - 1},
      {nested, 0},
      {nested, 7},
      {Value(std::string(100, 't')), 10},
      {deepThenWide(30, 50), 1000},
  };
  for (const Case& c : cases) {
    const std::string full = c.value.description();
    SCOPED_TRACE(full.substr(0, 40) + " to " + std::to_string(c.limit));
    const std::string made = c.value.description(c.limit);
    if (full.size() <= c.limit) {
      EXPECT_EQ(made, full);
    } else {
      EXPECT_EQ(made, full.substr(0, c.limit + 1));
    }
  }
  // The second argument asks for the single-line form; SIZE_MAX - 1 leaves limit + 1 inside
  // size_t.
  EXPECT_EQ(nested.description(SIZE_MAX - 1, true), "{ list = ( \"a b\", 2 ); name = x; }");
  // A limit of 12 gives 13 bytes: "{ list = ( " is 11 bytes, then the quote and the "a".
  EXPECT_EQ(nested.description(12, true), "{ list = ( \"a");
}

// Indentation stops growing a few levels down: a deep graph's description
// is a bounded multiple of its JSON length, not depth times as long.
TEST(ValueTest, DeepGraphsDescribeInLinearLength) {
  const Value value = deepThenWide(500, 20000);
  // 3500 + 240000 = 243500 bytes, so the description must stay under 1948000.
  const size_t jsonLength = 500 * 7 + 20000 * 12;  // {"k": per level, "leaf text", per leaf
  const std::string full = value.description();
  EXPECT_LT(full.size(), 8 * jsonLength);
  // Leaves appear at exactly 32 spaces and no run of 33 spaces exists anywhere, so indentation
  // stops at eight levels of four.
  EXPECT_NE(full.find("\n" + std::string(32, ' ') + "\"leaf text\","), std::string::npos);
  EXPECT_EQ(full.find(std::string(33, ' ')), std::string::npos);
}
